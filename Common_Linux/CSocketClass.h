// One IPv4 socket descriptor.
//
// Client mode is what both programs use: the descriptor is non-blocking,
// Connect waits for the connection with a time-out, Send blocks for the
// duration of one send loop, and ReceiveTimeOut waits until the requested
// number of bytes is there or the time-out has passed.
//
// Two more modes make the class complete for a server: a listening socket
// whose accept thread posts every new connection to a message queue, and an
// adopted (accepted) connection whose poll thread posts arriving data and the
// peer's closing.
//
// No wait on the network is without a limit: receiving has its time-out,
// sending gives up once the peer has taken nothing for about a second, and
// dropping unread input (before a request, on Close) takes at most one
// frame's worth of bytes without waiting for more. A stop flag (SetStopFlag)
// ends every wait early.
//
// Nothing is logged here: every failure shows in a result only.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>

#include "Common_Linux/CSocketReadWait.h"
#include "Common_Linux/CSocketThreads.h"
#include "Common_Linux/CString.h"

class CSocketClass {
public:
    CSocketClass();
    ~CSocketClass();  // Close()
    CSocketClass(const CSocketClass&) = delete;
    CSocketClass& operator=(const CSocketClass&) = delete;

    // Creates or adopts the descriptor; a descriptor held from before is
    // closed first. pDlg and ForwardSocket have no effect.
    //  - IsServer: listen on ListenPort with backlog NumberListen and post a
    //    StructSocketNewClientData with MessageIDOnAccept per connection.
    //  - ClientData given: adopt its accepted descriptor.
    //  - otherwise: a fresh client socket (stream when TCP, else datagram).
    // LaunchPollThread (adopted or TCP client) starts the poll thread with the
    // IDs of SetMessageIDs; it fails when both event IDs are negative.
    bool Initialisiere(void* pDlg, bool IsServer, int ListenPort, bool ForwardSocket, int NumberListen,
                       int MessageIDOnAccept, const StructSocketNewClientData* ClientData, bool TCP,
                       bool LaunchPollThread);

    // Resolves IPAdresse (host name or dotted address) and connects within
    // TimeOut milliseconds (less when the stop flag is set). True only for
    // an established connection; otherwise ConnectError() says why.
    bool Connect(const CString& IPAdresse, int ConnectToPort, int TimeOut);
    bool ConnectTimeOut(const CString& IPAdresse, int ConnectToPort, int TimeOut);

    // Bytes written; 0 when the peer has hung up or nothing could be written.
    long Send(const void* Buffer, long Bufferlength);
    // The send loop behind Send: waits for room until everything is written,
    // the connection fails, the stop flag is set or the peer has taken
    // nothing during SendRetryLimit waits of 10 ms (then less than
    // Bufferlength). Never raises SIGPIPE.
    long DoSend(const void* Buffer, long Bufferlength);
    // Waits up to TimeOut milliseconds (rounded to 10 ms steps, at least one)
    // for DatenGroesse bytes, then reads at most that many. Results:
    //   DatenGroesse  the data arrived in time;
    //   0 < n < DatenGroesse  time-out: the bytes there by then;
    //   0             the peer has closed and nothing is left to read
    //                 (also: Daten absent, or no descriptor);
    //   -1            time-out with nothing there at all.
    // Bytes beyond DatenGroesse stay in the socket for the next call.
    long ReceiveTimeOut(void* Daten, long DatenGroesse, int TimeOut);
    // Reads and drops what is waiting in the socket, without waiting for
    // more and at most DrainLimit bytes (a peer that keeps sending cannot
    // hold the caller); returns the number of bytes dropped.
    long DiscardPending();

    bool SetSocketBlockingEnabled(bool blocking);
    // False without a descriptor or once the peer has hung up.
    bool GetSocketConnected();
    bool HoleConnected();
    // Switches port sharing (SO_REUSEPORT) on for FileDesc.
    bool SetSocketSize(int FileDesc);
    void SetzeFehlermeldungen(bool value);
    // "host:port" of the last Connect, as it was asked for.
    const std::string& Peer() const { return PeerName; }
    // Why the last Connect failed, in plain English ("Connection refused",
    // "no answer within 5000 ms", "host name not resolved: ...").
    const std::string& ConnectError() const { return LastConnectError; }

    // While *Flag is set, sending and receiving give up at once (within a
    // few milliseconds of a wait); the program's termination flag. Null: no
    // flag. The flag must outlive the object's use of it.
    void SetStopFlag(const std::atomic<bool>* Flag) { StopFlag = Flag; }

    // Most bytes one drain drops: one frame of the packet protocol.
    static constexpr long DrainLimit = 64100;
    // How many 10 ms waits for room one DoSend grants a peer that takes
    // nothing; a test lowers it for its own socket so it need not wait a
    // second.
    static constexpr int DefaultSendRetryLimit = 100;
    void SetSendRetryLimit(int Retries) { SendRetryLimit = Retries > 0 ? Retries : 0; }

    void SetMessageQueue(const CString& Name, int ID);
    void SetMessageIDs(int RXMsgID, int RXID, int CloseMsg, int CloseID);
    // Address a listening socket binds to; any-address unless set (tests
    // listen on the loopback address only). Network byte order.
    void SetListenAddress(in_addr_t Address);
    // Local port of the descriptor (the one picked for ListenPort 0); 0 when
    // there is none.
    int GetLocalPort() const;

    // Ends the threads, discards pending input and closes the descriptor so
    // that the connection is reset rather than left lingering.
    void Close();

private:
    bool InitialisiereListening(int ListenPort, int NumberListen, int MessageIDOnAccept);
    bool InitialisiereAdopted(const StructSocketNewClientData& ClientData, bool LaunchPollThread);
    bool InitialisiereClient(bool TCP, bool LaunchPollThread);
    bool StartPollThread();
    template <class Record>
    void PrepareThreadRecord(Record& Daten) const;
    bool WaitConnected(int TimeOut);
    bool WaitWritable() const;
    bool Stopping() const;
    long Drain();
    void WaitWhilePolling() const;
    void WaitForBytes(void* Daten, long DatenGroesse, int TimeOut);

    int SocketFD = -1;
    sockaddr_in SocketData{};
    StructSocketAcceptThreadData AcceptThreadData;
    StructSocketPollThreadData PollThreadData;
    bool PollThreadLaunched = false;
    // Where the threads report (SetMessageQueue, SetMessageIDs): the queue
    // and the messages for arrived data and for a closed connection.
    struct CReports {
        CString MessageQueueName;
        int MessageQueueID = 0;
        int RXEventMessageID = -1;
        int RXEventIdentifier = 0;
        int CloseEventMessageID = -1;
        int CloseEventIdentifer = 0;
    };
    CReports Reports;

    in_addr_t ListenAddress;
    const std::atomic<bool>* StopFlag = nullptr;
    std::atomic<int> SendRetryLimit{DefaultSendRetryLimit};
    std::string PeerName;
    std::string LastConnectError;
    CSocketReadWait ReadWait;
    std::thread AcceptThread;
    std::thread PollThread;
};
