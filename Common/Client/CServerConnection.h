// One connection of a protocol object to the home server, direct or through
// the relay service: the socket, the session key, the frame exchange and the
// keep-alive thread. Every exchange (login, server scan, download, upload,
// quick transfer, maintenance) sends through one object of this class with
// TXHandler: one request frame out of TX(), one answer frame back into RX(),
// two attempts. Frames, keys and payload layouts come from the shared codec
// (CPacketFrame, CSessionKey, CLoginPayload).
//
// Owned by its protocol object (CNetzwerkHandling), which hands it to its
// exchanges by reference; it owns the socket it is given and closes and
// frees it when it goes.
//
// Everything it reports goes as log records and notices to the main message
// queue of the dialog; nothing is reported when that queue is not set. A
// failed exchange is a false result after two attempts, with at most one
// warning; the connection stays open and the caller decides what follows.
// Passwords and keys never appear in a report.
//
// One thread uses it at a time, except for its keep-alive thread, which
// shares the buffers and the socket while keep-alives are enabled; the owner
// disables them (EnableKeepAlive(false)) before its next exchange.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Common/CPacketFrame.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectIdentity.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/CString.h"

class CProject;
class CServerConnection;
class CSocketClass;

// Control record of the keep-alive thread of one connection.
struct CKeepNetworkAliveThreadData {
    std::thread ThreadHandle;  // joinable once started; started at most once
    CServerConnection* pNetwork = nullptr;
    std::atomic<bool> SendKeepAlive{false};  // keep-alives are wanted now
    std::atomic<bool> IsIdle{false};         // not in the middle of an exchange
    std::atomic<bool> EndThread{false};
};

class CServerConnection {
public:
    static constexpr std::size_t BufferSize = CPacketFrame::BufferSize;
    static constexpr int ExchangeTimeOut = 5000;  // ms, most commands
    static constexpr int TemperatureUnknown = -1000;
    static constexpr unsigned int ReadingAnswerLength = 6;  // a reading: one payload byte

    // Its settings, pauses and wait limits come from Environment, which
    // outlives it.
    explicit CServerConnection(CClientEnvironment& Environment);
    ~CServerConnection();
    CServerConnection(const CServerConnection&) = delete;
    CServerConnection& operator=(const CServerConnection&) = delete;

    // --- Set-up ------------------------------------------------------------
    bool Init();  // the socket in client mode; the result is kept in IsInit
    void SetSocket(CSocketClass* Socket) { pSocket = Socket; }
    CSocketClass* GetSocket() const { return pSocket; }
    void SetDlgPointerForMessages(CMainDialog* pDlg) { pMainDialog = pDlg; }
    void SetGlobalKey(const CString& Key) { GlobalKey = Key; }
    const CString& GetGlobalKey() const { return GlobalKey; }
    CClientEnvironment& Env() const { return Environment; }
    CProjectIdentity& Identity() { return Project; }
    const CProjectIdentity& Identity() const { return Project; }

    // --- State -------------------------------------------------------------
    bool Connected() const { return IsConnected; }
    bool IsLoggedIn() const { return LoggedIn; }
    void SetConnected(bool Connected) { IsConnected = Connected; }
    void SetLoggedIn(bool Value) { LoggedIn = Value; }
    std::uint8_t* SessionKey() { return Key; }
    // The cipher, keyed with the session key.
    CAES& SessionCipher();

    // --- Exchange ----------------------------------------------------------
    std::uint8_t* TX() { return TXBuffer; }
    std::uint8_t* RX() { return RXBuffer; }
    // Sends the first TXBufferLength bytes of TX() and waits for the answer
    // in RX() (RXLength bytes). With CheckRXLength exactly MinRXLength bytes
    // are read, else the answer's length byte decides. True when a valid
    // answer with CommandID arrived; two attempts, the second 200 ms after
    // the first; warnings only for a failed second one.
    bool TXHandler(CSocketClass* pConnectionSocket, const CString& CommandName,
                   std::uint8_t CommandID, unsigned int TXBufferLength, unsigned int MinRXLength,
                   unsigned int& RXLength, int TimeOut, bool CheckRXLength, bool RaiseWarning);
    // One attempt of TXHandler: drops stale input, sends, receives and
    // checks the answer (the unit the socket fuzz target drives).
    bool TXAttempt(CSocketClass* pConnectionSocket, const CString& CommandName,
                   std::uint8_t CommandID, unsigned int TXBufferLength, unsigned int MinRXLength,
                   unsigned int& RXLength, int TimeOut, bool CheckRXLength, bool Warn);
    // Work for the time an answer is awaited: run once, right after the
    // next request has been sent (an upload builds its next frame there).
    void SetWhileAnswerPending(std::function<void()> Work) { WhileAnswerPending = std::move(Work); }
    // A warning of a failed exchange in the form of Format ("%s '%s'"...).
    void TXWarning(const CString& Entry, const CString& CommandName, const wchar_t* Format,
                   int ReceivedID = 0) const;

    // One request in the encrypted long form (512 bytes): Plain is
    // scrambled up to ScrambledLength, encrypted with the session key and
    // framed (byte 3 = E modulo 256 with LengthByteModulo, else 0); the
    // bytes after the checksum are random with RandomFill, else zero. Sent
    // through TXHandler for a 7-byte answer, with warnings. False when the
    // payload does not fit one frame or the exchange failed.
    bool EncryptedLongExchange(const CString& CommandName, std::uint8_t CommandID,
                               std::uint8_t* Plain, std::size_t PlainLength,
                               std::size_t ScrambledLength, bool LengthByteModulo,
                               bool RandomFill, int TimeOut);
    // A short request without payload (or with the status pair 0xCC 0x33)
    // and its answer in RX(); true when the exchange succeeded.
    bool SendShortRequest(const CString& CommandName, std::uint8_t CommandID,
                          unsigned int MinRXLength, bool RaiseWarning, bool TwoStatusBytes);
    // The request (with the payload 0xCC 0xAA, or none) and its 7-byte
    // status answer in RX(); true when the exchange succeeded.
    bool StatusRequest(const CString& CommandName, std::uint8_t CommandID, bool WithPayload,
                       bool RaiseWarning);

    // --- Keep-alive and the readings that go with it ----------------------
    bool CommandKeepAlive();
    void EnableKeepAlive(bool enable);
    void StartKeepAliveThread();
    void StopKeepAliveThread();
    static void KeepNetworkAliveThread(CKeepNetworkAliveThreadData* pThreadData);
    bool CheckServerAvailable();  // 0x02
    int GetServerTemperature();   // 0x17: degrees Celsius, or TemperatureUnknown

    // --- Reports -----------------------------------------------------------
    void* MessageQueue() const { return QueueOf(pMainDialog); }
    void PostLog(const CString& Text, int Level) const;
    // An error notice, once until ShownFlag is cleared by a success.
    void PostErrorNotice(const CString& Text, bool& ShownFlag) const;
    void PostReInitSocket(CProject* pProject) const;
    // Texts that contain a path show it with forward slashes.
    static CString Slashes(CString Text);
    // The UTF-8 path of a file-system name; empty when it cannot be one.
    static std::string Utf8Path(const CString& Path);

private:
    bool ReceiveAnswer(CSocketClass* pConnectionSocket, unsigned int MinRXLength,
                       unsigned int& RXLength, int TimeOut, bool CheckRXLength);
    void ExchangeDetail(CSocketClass& Socket, int TimeOut) const;

    CClientEnvironment& Environment;
    std::atomic<CSocketClass*> pSocket{nullptr};
    CMainDialog* pMainDialog;
    bool IsInit = false;
    std::atomic<bool> IsConnected{false};
    std::atomic<bool> LoggedIn{false};
    CString GlobalKey;
    std::uint8_t Key[16] = {};  // the session key
    CAES AES;
    CProjectIdentity Project;
    std::uint8_t TXBuffer[BufferSize] = {};
    std::uint8_t RXBuffer[BufferSize] = {};
    std::function<void()> WhileAnswerPending;
    CKeepNetworkAliveThreadData KeepNetworkAliveThreadData;
};
