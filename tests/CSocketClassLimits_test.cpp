// The socket class against peers that misbehave (trickle, flood, never
// read, need a stop) and as a listening server that reports through the
// message queue.
#include "Common_Linux/CSocketClass.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common_Linux/CMessageQueue.h"
#include "support/HostilePeer.h"
#include "support/SocketTestPeer.h"
#include "support/TempDir.h"

namespace {

// --- Limits: no peer can hold a call ------------------------------------

TEST(CSocketClassLimits, TricklingPeerHoldsNeitherDiscardNorClose) {
    // One byte every 2 ms: a drain that reads until nothing more comes
    // would never end.
    HostilePeer Peer(milliseconds(2));
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    // Bytes must be waiting before the drain, or it would have nothing to drop and the test would
    // prove nothing about a trickle.
    ASSERT_TRUE(WaitUntil([&] { return Peer.Sent() >= 3; }));
    auto Start = Clock::now();
    EXPECT_GE(Socket.DiscardPending(), 1);
    EXPECT_LT(ElapsedMs(Start), 100);
    // A higher count than before, so that Close too meets a peer that has gone on sending.
    ASSERT_TRUE(WaitUntil([&] { return Peer.Sent() >= 6; }));
    Start = Clock::now();
    Socket.Close();
    EXPECT_LT(ElapsedMs(Start), 100);
}

TEST(CSocketClassLimits, FloodingPeerIsDrainedOneFrameAtMost) {
    LoopbackPeer Peer([](int Fd) {
        const std::string Block(65536, 'f');
        // The loop has no end of its own. It stops when send fails after the socket under test has
        // closed, and MSG_NOSIGNAL turns that failure into a return value where SIGPIPE would end
        // the test program.
        while (::send(Fd, Block.data(), Block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    // The peer refills the socket as fast as it is read: a drain that reads
    // until nothing is left would go on as long as the peer does.
    std::vector<char> Buffer(1000);
    // A full read first proves that the flood has begun; otherwise the drain could run before any
    // byte arrived and drop nothing.
    ASSERT_EQ(Socket.ReceiveTimeOut(Buffer.data(), 1000, 2000), 1000);
    const auto Begin = Clock::now();
    const long Dropped = Socket.DiscardPending();
    EXPECT_GT(Dropped, 0);
    EXPECT_LE(Dropped, CSocketClass::DrainLimit);
    EXPECT_LT(ElapsedMs(Begin), 100);
    const auto Start = Clock::now();
    Socket.Close();
    EXPECT_LT(ElapsedMs(Start), 100);
}

TEST(CSocketClassLimits, SendGivesUpOnAPeerThatNeverReads) {
    HostilePeer Peer;
    CSocketClass Socket;
    Socket.SetSendRetryLimit(3);  // 30 ms instead of a second
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    const std::string Lots(64 << 20, 'z');  // more than both socket buffers hold
    const auto Start = Clock::now();
    // The result is the number of bytes taken before the retries ran out. It is above zero because
    // the socket buffers accept some data even though the peer does not read.
    const long Written = Socket.Send(Lots.data(), static_cast<long>(Lots.size()));
    EXPECT_GT(Written, 0);
    EXPECT_LT(Written, static_cast<long>(Lots.size()));
    EXPECT_LT(ElapsedMs(Start), 2000);
}

TEST(CSocketClassLimits, StopFlagEndsSendingAndReceiving) {
    HostilePeer Peer;
    CSocketClass Socket;
    Socket.SetSendRetryLimit(1000000);  // would wait hours for room
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    std::atomic<bool> Stop{true};
    // The socket keeps the pointer and looks at the flag again on later calls. That is why setting
    // Stop to false further down works without a second call here.
    Socket.SetStopFlag(&Stop);
    const std::string Lots(64 << 20, 'z');
    auto Start = Clock::now();
    EXPECT_LT(Socket.Send(Lots.data(), static_cast<long>(Lots.size())), static_cast<long>(Lots.size()));
    char Byte;
    // The flag ends the wait with -1, the same result as a time-out, so a caller has to look at
    // the flag to tell the two apart. The check below covers the send and this read together, far
    // below the 10 seconds asked for.
    EXPECT_EQ(Socket.ReceiveTimeOut(&Byte, 1, 10000), -1);
    EXPECT_LT(ElapsedMs(Start), 2000);

    Stop = false;  // without the flag the receive time-out counts again
    Start = Clock::now();
    EXPECT_EQ(Socket.ReceiveTimeOut(&Byte, 1, 100), -1);
    EXPECT_GE(ElapsedMs(Start), 100);
}

// Collects what the sockets post to a queue so that a test can wait for single messages. The
// queue's callback appends under Guard, and Next removes the oldest entry with a given ID. The
// records are raw pointers: whoever takes one has to cast it to its type and delete it.
class PostedMessages {
public:
    explicit PostedMessages(const std::string& Path) {
        Queue.Init(Path.c_str(), 1, [this](void* Message) {
            const auto* Entry = static_cast<StructMessageQueue*>(Message);
            std::lock_guard<std::mutex> Lock(Guard);
            Received.push_back({Entry->MessageID, Entry->pData});
            Changed.notify_all();
        });
    }
    // Closing here stops the callback while Guard, Changed and Received still exist. Queue is
    // declared first and so destroyed last, which would be too late for a callback still running.
    ~PostedMessages() { Queue.Close(); }

    // The record of the next message with MessageID, or null after three seconds.
    void* Next(long MessageID) {
        std::unique_lock<std::mutex> Lock(Guard);
        void* Found = nullptr;
        // The condition does the taking itself, with Guard held. It runs at once and after each
        // wake-up, so a message that came before the call is found too, and a message with another
        // ID stays in the list.
        Changed.wait_for(Lock, std::chrono::seconds(3), [&] { return (Found = Take(MessageID)) != nullptr; });
        return Found;
    }
    // Looks without removing, so a message counted here can still be taken by Next.
    size_t Count(long MessageID) {
        std::lock_guard<std::mutex> Lock(Guard);
        size_t n = 0;
        for (const auto& Entry : Received) n += Entry.first == MessageID;
        return n;
    }

private:
    // The caller must hold Guard. The erase makes the iterator invalid, so the function returns
    // straight after it.
    void* Take(long MessageID) {
        for (auto It = Received.begin(); It != Received.end(); ++It) {
            if (It->first != MessageID) continue;
            void* Data = It->second;
            Received.erase(It);
            return Data;
        }
        return nullptr;
    }

    CMessageQueue Queue;
    std::mutex Guard;
    std::condition_variable Changed;
    std::vector<std::pair<long, void*>> Received;
};

// Frees the record and hands back its identifier. A missing message gives -1, so the comparison in
// the test fails cleanly instead of reading through a null pointer.
int TakeIdentifier(void* Record) {
    auto* Data = static_cast<StructSocketMessageData*>(Record);
    const int Identifier = Data ? Data->Identifier : -1;
    delete Data;
    return Identifier;
}

TEST(CSocketClassServer, ListensAdoptsAndReportsDataAndClosing) {
    enum : long { Accepted = 20001, DataArrived = 20002, PeerClosed = 20003 };
    TempDir Dir;
    PostedMessages Messages(Dir.Path());
    const CString QueueName = CString::FromUtf8(Dir.Path());

    CSocketClass Listener;
    // Path and number match those given to the queue in PostedMessages, which is how the
    // listener's reports reach it. They are set before Initialisiere, as are the message IDs of
    // the adopted socket.
    Listener.SetMessageQueue(QueueName, 1);
    Listener.SetListenAddress(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(Listener.Initialisiere(nullptr, true, 0, false, 5, Accepted, nullptr, true, false));
    CSocketClass Client;
    ASSERT_TRUE(ConnectTo(Client, Listener.GetLocalPort()));

    auto* NewClient = static_cast<StructSocketNewClientData*>(Messages.Next(Accepted));
    ASSERT_NE(NewClient, nullptr);
    EXPECT_EQ(NewClient->ClientData.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    CSocketClass Adopted;
    Adopted.SetMessageQueue(QueueName, 1);
    Adopted.SetMessageIDs(DataArrived, 7, PeerClosed, 8);
    const bool AdoptedOk = Adopted.Initialisiere(nullptr, false, 0, false, 5, 0, NewClient, true, true);
    // The record belongs to the test. It is deleted before the assertion, which would leave the
    // function on failure and leak it, and the adopted socket goes on working without it.
    delete NewClient;
    ASSERT_TRUE(AdoptedOk);

    // One report per burst the owner has not read yet.
    EXPECT_EQ(Client.Send("hel", 3), 3);
    EXPECT_EQ(TakeIdentifier(Messages.Next(DataArrived)), 7);
    EXPECT_EQ(Client.Send("lo", 2), 2);
    std::this_thread::sleep_for(milliseconds(100));
    // "lo" arrives while "hel" is still unread, so it is not reported. An owner that read just
    // three bytes per report could not count on another report for the rest.
    EXPECT_EQ(Messages.Count(DataArrived), 0u);
    char Buffer[8] = {};
    // One read collects both bursts. Emptying the socket lets the next burst be reported again,
    // which "again" checks.
    ASSERT_EQ(Adopted.ReceiveTimeOut(Buffer, 5, 1000), 5);
    EXPECT_EQ(std::string(Buffer, 5), "hello");
    EXPECT_EQ(Client.Send("again", 5), 5);
    EXPECT_EQ(TakeIdentifier(Messages.Next(DataArrived)), 7);
    ASSERT_EQ(Adopted.ReceiveTimeOut(Buffer, 5, 1000), 5);

    EXPECT_EQ(Adopted.Send("answer", 6), 6);
    ASSERT_EQ(Client.ReceiveTimeOut(Buffer, 6, 1000), 6);
    EXPECT_EQ(std::string(Buffer, 6), "answer");

    Client.Close();
    // Identifier 8 is the one set for closing, 7 the one for data. The report comes without a read
    // by the adopted socket.
    EXPECT_EQ(TakeIdentifier(Messages.Next(PeerClosed)), 8);
    Adopted.Close();
    Listener.Close();
}

}  // namespace
