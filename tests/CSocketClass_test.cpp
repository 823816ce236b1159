/*
 * Drives the socket class as a client against small peers on the loopback interface, through
 * connecting, receiving, sending, closing and opening again. A test that needs a partner gives
 * LoopbackPeer a function to run on its end of the connection and may say whether it then holds
 * on, hangs up or resets. The receive tests rest on one convention: a positive result counts
 * bytes, -1 means the time passed with nothing read, and 0 means that the peer has closed or that
 * there was no descriptor or buffer to read with. Elapsed times are checked as well, since a right
 * result after a needless wait is also a failure.
 */
#include "Common_Linux/CSocketClass.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackListener.h"
#include "support/SocketTestPeer.h"

namespace {

// A socket that was not initialised has no descriptor to connect with. The other refusals are an
// empty host and ports outside 1 to 65535; cut to 16 bits, 70000 would become 4464 and reach for a
// port nobody asked for.
TEST(CSocketClassConnect, RefusesMissingPiecesWithoutTrying) {
    CSocketClass NoDescriptor;
    EXPECT_FALSE(NoDescriptor.Connect(L"127.0.0.1", 80, 10));

    CSocketClass Socket;
    ASSERT_TRUE(MakeClient(Socket));
    EXPECT_FALSE(Socket.Connect(L"", 80, 10));
    EXPECT_FALSE(Socket.Connect(L"127.0.0.1", 0, 10));
    EXPECT_FALSE(Socket.Connect(L"127.0.0.1", 70000, 10));
}

TEST(CSocketClassConnect, ReachesListeningPeerByAddressAndByName) {
    // The first host is an address as it stands, the second has to be looked up. Each round has a
    // peer and a socket of its own.
    for (const wchar_t* Host : {L"127.0.0.1", L"localhost"}) {
        LoopbackPeer Peer;
        CSocketClass Socket;
        ASSERT_TRUE(MakeClient(Socket));
        EXPECT_TRUE(Socket.Connect(Host, Peer.Port(), 1000)) << CString(Host).ToUtf8();
        EXPECT_TRUE(Socket.GetSocketConnected());
        EXPECT_TRUE(Socket.HoleConnected());
    }
}

TEST(CSocketClassConnect, FailsWhereNobodyListens) {
    // A bound socket that does not listen keeps the port taken and refusing.
    const int Holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one, and getsockname then tells which it was.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(::bind(Holder, reinterpret_cast<sockaddr*>(&Address), Length), 0);
    ::getsockname(Holder, reinterpret_cast<sockaddr*>(&Address), &Length);

    CSocketClass Socket;
    ASSERT_TRUE(MakeClient(Socket));
    EXPECT_FALSE(Socket.Connect(L"127.0.0.1", ntohs(Address.sin_port), 1000));
    ::close(Holder);
}

TEST(CSocketClassConnect, FailsForNameThatCannotResolve) {
    // A label longer than 63 characters is rejected before any query is sent.
    CSocketClass Socket;
    ASSERT_TRUE(MakeClient(Socket));
    // The label has 70 characters. The ending is reserved for names that do not exist, so no real
    // host can answer to it.
    const CString Name = CString::FromUtf8(std::string(70, 'x') + ".invalid");
    EXPECT_FALSE(Socket.Connect(Name, 4000, 100));
}

// One row of the table below: what the peer does, what the first read asks for, and what the two
// reads must return.
struct ReceiveCase {
    const char* Name;
    // Left empty where the peer sends nothing.
    std::function<void(int)> Peer;
    LoopbackPeer::After Then;
    long Wanted;
    int TimeOut;
    long Result;
    std::string Text;       // what the read delivers
    // Tells the states apart after the first read: -1 for a connection still open with nothing
    // waiting, 0 for one the peer has closed, a count for bytes left over.
    long NextResult;        // a second read with time-out 0
    // The lower bounds follow waits in steps of 10 ms with one step more than fits the time-out: 0
    // gives 10, 25 gives 30 and 30 gives 40.
    long MinimumMs;         // the wait the time-out promises
    long MaximumMs;         // ends this early (0: not checked)
};

TEST(CSocketClassReceive, ResultsAfterCompleteReadsAndTimeOuts) {
    // The text is captured by value because the returned function runs later, on the peer's side,
    // when the argument is gone.
    const auto Sends = [](std::string Text) { return [Text](int Fd) { SendText(Fd, Text); }; };
    const auto Hold = LoopbackPeer::After::HoldOpen;
    const auto HangUp = LoopbackPeer::After::HangUp;
    const std::vector<ReceiveCase> Cases = {
        {"complete", Sends("abcdefg"), Hold, 7, 1000, 7, "abcdefg", -1, 0, 900},
        {"longer answer leaves the rest", Sends("abcdefghi"), Hold, 7, 1000, 7, "abcdefg", 2, 0, 900},
        {"partial then time-out", Sends("abcd"), Hold, 7, 30, 4, "abcd", -1, 40, 0},
        {"nothing within time-out 0", {}, Hold, 7, 0, -1, "", -1, 10, 0},
        {"nothing within 25 ms", {}, Hold, 7, 25, -1, "", -1, 30, 0},
        {"peer closed", {}, HangUp, 7, 5000, 0, "", 0, 0, 2000},
        {"partial then peer closed", Sends("abcd"), HangUp, 7, 5000, 4, "abcd", 0, 0, 2000},
        {"arrives in pieces",
         [](int Fd) {
             // Two sends with a pause: the read has to go on after the first three bytes and
             // deliver all seven in one call.
             SendText(Fd, "abc");
             std::this_thread::sleep_for(milliseconds(20));
             SendText(Fd, "defg");
         },
         Hold, 7, 2000, 7, "abcdefg", -1, 0, 1500},
    };
    for (const ReceiveCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        LoopbackPeer Peer(Case.Peer, Case.Then);
        CSocketClass Socket;
        ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
        char Buffer[16] = {};
        const auto Start = Clock::now();
        const long Got = Socket.ReceiveTimeOut(Buffer, Case.Wanted, Case.TimeOut);
        const long Took = ElapsedMs(Start);
        EXPECT_EQ(Got, Case.Result);
        // A result of -1 must not become a length, where it would turn into a huge unsigned
        // number.
        EXPECT_EQ(std::string(Buffer, Got > 0 ? Got : 0), Case.Text);
        EXPECT_GE(Took, Case.MinimumMs);
        if (Case.MaximumMs > 0) {
            EXPECT_LT(Took, Case.MaximumMs);
        }
        EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, Case.Wanted, 0), Case.NextResult);
    }
}

// The end of the connection, once seen by one read, also ends every later
// read at once: nothing more can come.
TEST(CSocketClassReceive, AfterThePeerHasClosedNoReadWaitsForMore) {
    LoopbackPeer Peer(
        [](int Fd) {
            SendText(Fd, "abcd");
            std::this_thread::sleep_for(milliseconds(20));
            SendText(Fd, "efgh");
        },
        LoopbackPeer::After::HangUp);
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    char Buffer[8];
    // Five bytes are more than the first burst holds, so this read waits for the second and leaves
    // "fgh" behind.
    ASSERT_EQ(Socket.ReceiveTimeOut(Buffer, 5, 2000), 5);  // waits for the rest, sees the end
    const auto Start = Clock::now();
    // Seven are asked for and three are left. Since the peer has hung up, the read returns them at
    // once and does not sit out the 5 seconds; the read after it gives 0.
    EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, 7, 5000), 3);
    EXPECT_EQ(std::string(Buffer, 3), "fgh");
    EXPECT_LT(ElapsedMs(Start), 1000);
    EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, 7, 5000), 0);
}

TEST(CSocketClassReceive, WithoutBufferWaitsAndReadsNothing) {
    LoopbackPeer Peer([](int Fd) { SendText(Fd, "abc"); });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    const auto Start = Clock::now();
    // Without a buffer the call serves as a plain wait, and the three bytes stay in the socket for
    // the read below.
    EXPECT_EQ(Socket.ReceiveTimeOut(nullptr, 3, 20), 0);
    EXPECT_GE(ElapsedMs(Start), 30);
    char Buffer[3];
    EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, 3, 1000), 3);
}

TEST(CSocketClassReceive, DiscardDropsWhatWaitsAndNothingMore) {
    LoopbackPeer Peer([](int Fd) {
        SendText(Fd, "stale");
        // The pause has to be clearly longer than the wait before the discard. Otherwise "fresh"
        // could arrive along with "stale" and be dropped with it.
        std::this_thread::sleep_for(milliseconds(200));
        SendText(Fd, "fresh");
    });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    char Buffer[8];
    ASSERT_EQ(Socket.ReceiveTimeOut(nullptr, 0, 50), 0);  // let the stale bytes arrive
    EXPECT_EQ(Socket.DiscardPending(), 5);
    EXPECT_EQ(Socket.DiscardPending(), 0);  // nothing waits: returns at once
    EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, 5, 1000), 5);
    EXPECT_EQ(std::string(Buffer, 5), "fresh");
}

TEST(CSocketClassReceive, WithoutDescriptorReturnsZero) {
    CSocketClass Socket;
    char Buffer[4];
    EXPECT_EQ(Socket.ReceiveTimeOut(Buffer, 4, 0), 0);
}

TEST(CSocketClassSend, DeliversEveryByte) {
    std::string Data(3 * 1024 * 1024 + 17, '\0');
    // The added i / 7 keeps the pattern from simply repeating every 256 bytes, so a block that is
    // lost, doubled or out of place shows up in the comparison.
    for (size_t i = 0; i < Data.size(); ++i) Data[i] = static_cast<char>(i * 131 + i / 7);
    std::promise<std::string> Arrived;
    // The function uses Data and Arrived by reference. Both are declared ahead of the peer and so
    // outlive it.
    LoopbackPeer Peer([&](int Fd) { Arrived.set_value(ReadExactly(Fd, Data.size())); });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    EXPECT_EQ(Socket.Send(Data.data(), static_cast<long>(Data.size())), static_cast<long>(Data.size()));
    // Waiting for the promise makes sure the peer has finished reading before the contents are
    // compared.
    EXPECT_TRUE(Arrived.get_future().get() == Data);
    // The descriptor is non-blocking again: an empty read returns at once.
    char Byte;
    EXPECT_EQ(Socket.ReceiveTimeOut(&Byte, 1, 0), -1);
}

TEST(CSocketClassSend, WritesNothingOncePeerHasHungUp) {
    LoopbackPeer Peer({}, LoopbackPeer::After::HangUp);
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    // The hang-up takes a moment to arrive. A send before that could still be accepted by the
    // system and return 5.
    ASSERT_TRUE(WaitUntil([&] { return !Socket.GetSocketConnected(); }));
    EXPECT_EQ(Socket.Send("hello", 5), 0);
}

TEST(CSocketClassSend, ResetPeerGivesShortCountNotSignal) {
    // SIGPIPE keeps its default action here: a raised signal ends the test program.
    LoopbackPeer Peer([](int Fd) { ReadExactly(Fd, 1); }, LoopbackPeer::After::Reset);
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    ASSERT_EQ(Socket.Send("x", 1), 1);  // the peer resets once it has this
    const std::string Chunk(64000, 'x');
    long Written = static_cast<long>(Chunk.size());
    // The reset also needs time to arrive, so the first chunks may be taken whole. The loop stops
    // at the first short count and gives up after 50 tries, which then fails the check below.
    for (int i = 0; i < 50 && Written == static_cast<long>(Chunk.size()); ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        Written = Socket.DoSend(Chunk.data(), static_cast<long>(Chunk.size()));
    }
    EXPECT_LT(Written, static_cast<long>(Chunk.size()));
}

TEST(CSocketClassClose, IsHarmlessWithoutDescriptorAndTwice) {
    CSocketClass Never;
    Never.Close();
    Never.Close();
    EXPECT_FALSE(Never.GetSocketConnected());
    EXPECT_FALSE(Never.SetSocketBlockingEnabled(true));
    EXPECT_EQ(Never.Send("x", 1), 0);

    LoopbackPeer Peer([](int Fd) { SendText(Fd, std::string(1000, 'p')); });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    // Gives the 1000 bytes time to arrive, so that Close really meets unread input.
    std::this_thread::sleep_for(milliseconds(10));
    Socket.Close();  // with unread input pending
    Socket.Close();
    EXPECT_FALSE(Socket.GetSocketConnected());
    // Close gives up the descriptor, so Connect alone is refused although the peer's port is known
    // to work.
    EXPECT_FALSE(Socket.Connect(L"127.0.0.1", Peer.Port(), 100));
    EXPECT_TRUE(ConnectTo(Socket, Peer.Port()));  // a new Initialisiere opens it again
}

TEST(CSocketClassInitialise, AgainReleasesTheEarlierConnection) {
    std::promise<bool> Ended;
    LoopbackPeer Peer([&](int Fd) {
        pollfd Entry{Fd, POLLIN, 0};
        char Byte;
        // True when the connection ends within three seconds: the socket becomes readable, and
        // recv returns 0 for an orderly end or -1 for a reset. A time-out gives false.
        Ended.set_value(::poll(&Entry, 1, 3000) == 1 && ::recv(Fd, &Byte, 1, 0) <= 0);
    });
    CSocketClass Socket;
    ASSERT_TRUE(ConnectTo(Socket, Peer.Port()));
    // Initialises the same socket a second time without a Close in between. The earlier descriptor
    // must not stay open, or the peer would wait in vain.
    ASSERT_TRUE(MakeClient(Socket));
    EXPECT_TRUE(Ended.get_future().get());
}

TEST(CSocketClassInitialise, PollThreadNeedsAnEventId) {
    CSocketClass Socket;
    // The last argument asks for the poll thread, but no message IDs were set, so there is nothing
    // to report with and the call is refused. Close must still cope with the socket afterwards.
    EXPECT_FALSE(Socket.Initialisiere(nullptr, false, 0, false, 5, 0, nullptr, true, true));
    Socket.Close();
}

// Collects what the socket threads post, as the program's dispatcher would.
}  // namespace
