// The protocol object's connection: TXHandler's attempts, warnings and
// time-outs, stale bytes, and the readings of the server (temperature, disc
// space), against scripted peers on the loopback address.
#include "Common/Client/CNetzwerkHandling.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CRunState.h"
#include "support/FakeLoginServer.h"
#include "support/HostilePeer.h"
#include "support/NetworkTest.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace {

using Bytes = ScriptedPeer::Bytes;
using Messages = NetworkMessages;

// --- TXHandler ------------------------------------------------------------

struct TXCase {
    // Shown through SCOPED_TRACE when a check of this row fails.
    const char* Name;
    std::vector<Bytes> Answers;  // one per request, in order; {} = silence
    // Written into the request and also handed to TXHandler as the ID the answer must carry.
    std::uint8_t CommandID;
    // When true, the answer has to reach the expected 7 bytes. When false, its own header decides
    // the length, so the 5-byte answer with length byte 0 is accepted.
    bool CheckRXLength;
    bool RaiseWarning;
    bool Result;
    // Frames the peer must have received by the end: 1 when the first answer is good, 2 when the
    // first attempt failed and was repeated.
    std::size_t Requests;
    const char* Warning;  // nullptr: none
};

// Flips the lowest bit of the last byte, where an answer keeps its checksum, so header and payload
// stay plausible and the checksum alone is wrong. The frame is taken by value, so the caller's
// good answer stays usable.
Bytes Corrupt(Bytes Frame) {
    Frame.back() ^= 0x01;
    return Frame;
}

// Runs TXHandler once per row against a peer that follows the row's script, then compares the
// result, the number of requests sent and the warning logged. A failed first attempt that is
// followed by a good answer leaves no warning.
TEST_F(NetworkTest, TXHandlerAttemptsAndWarnings) {
    const Bytes ok = ScriptedPeer::Answer(0x02, {0xCC, 0x33});
    const Bytes other = ScriptedPeer::Answer(0x03, {0xCC, 0x33});
    // An ID with the top bit set, because the warning prints it sign-extended to 32 bits: 0x90
    // appears as FFFFFF90, while 0x03 appears as 03.
    const Bytes high = ScriptedPeer::Answer(0x90, {0xCC, 0x33});
    // The kind of failure picks the warning. An answer cut to 6 of 7 bytes never becomes complete,
    // so it ends as silence and not as a corrupt answer. Command 0x30 stays without a warning even
    // when nothing comes back.
    const TXCase cases[] = {
        {"valid answer", {ok}, 0x02, true, true, true, 1, nullptr},
        {"wrong command ID twice", {other, other}, 0x02, true, true, false, 2,
         "answer contains wrong command ID for command 'Probe' (03)!"},
        {"wrong command ID above 0x7F", {high, high}, 0x02, true, true, false, 2,
         "answer contains wrong command ID for command 'Probe' (FFFFFF90)!"},
        {"wrong, then right", {other, ok}, 0x02, true, true, true, 2, nullptr},
        {"corrupt twice", {Corrupt(ok), Corrupt(ok)}, 0x02, true, true, false, 2,
         "answer corrupt for command ID 'Probe'!"},
        {"silence", {{}, {}}, 0x02, true, true, false, 2,
         "no answer from server for command ID 'Probe'"},
        {"answer shorter than expected", {Bytes(ok.begin(), ok.end() - 1), {}}, 0x02, true, true,
         false, 2, "no answer from server for command ID 'Probe'"},
        {"silence on FileReadyForTX", {{}, {}}, 0x30, true, true, false, 2, nullptr},
        {"warnings not wanted", {other, other}, 0x02, true, false, false, 2, nullptr},
        {"length byte 0, read by its header", {ScriptedPeer::Answer(0x02, {})}, 0x02, false,
         true, true, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        QueueRecorder queue(dir.Path());
        // Declared before the peer, whose handler holds a reference to it: locals are destroyed in
        // reverse order, so the queue outlives the handler.
        std::deque<Bytes> answers(c.Answers.begin(), c.Answers.end());
        ScriptedPeer peer([&answers](const Bytes&) {
            // An exhausted script answers with silence, so a request too many shows up in the
            // count below instead of reading from an empty queue.
            Bytes next = answers.empty() ? Bytes{} : answers.front();
            if (!answers.empty()) answers.pop_front();
            return next;
        });
        auto network = Connect(peer.Port());
        // Each row gets its own recorder, so a warning from one row cannot be taken for that of
        // the next.
        network->SetDlgPointerForMessages(&queue.Dialog);
        ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
        // TXHandler is given a length but no frame: the request must already stand in the
        // connection's own TX buffer when it is called.
        unsigned int length = static_cast<unsigned int>(
            CPacketFrame::BuildShort(network->TXBuffer(), c.CommandID, 0xCC, 0x33));
        unsigned int received = 0;
        // A case the peer answers in full may wait long (the exchange ends as
        // soon as the answer is in): a loaded machine must not make it fail.
        // Only silence waits out the 100 ms its warning names.
        const bool answered = std::none_of(c.Answers.begin(), c.Answers.end(),
                                           [](const Bytes& a) { return a.empty(); });
        // The 7 is the expected answer: 4 header bytes, 2 status bytes and the checksum.
        EXPECT_EQ(network->TXHandler(network->GetSocket(), L"Probe", c.CommandID, length, 7,
                                     received, answered ? 5000 : 100, c.CheckRXLength,
                                     c.RaiseWarning),
                  c.Result);
        // Ends the connection first, so that it can add neither a request nor a log line to what
        // is counted next.
        network.reset();
        EXPECT_EQ(peer.Commands().size(), c.Requests);
        auto logs = QueueRecorder::LogTexts(queue.Take());
        if (c.Warning == nullptr) {
            // The streamed front() is evaluated only when the check fails, that is, when there is
            // at least one line.
            EXPECT_TRUE(logs.empty()) << logs.front();
        } else {
            EXPECT_EQ(CatalogueLines(logs), std::vector<std::string>{c.Warning});
            if (logs.size() > 1) {  // an unanswered request says where and why
                EXPECT_NE(logs[1].find("failed: no complete answer within 100 ms"), std::string::npos)
                    << logs[1];
            }
        }
    }
}

// The two surplus bytes are the start of an answer themselves. Left unread, they would shift the
// next 7-byte read to CC 33 CC 33 12 02 CC, whose ID byte is CC instead of 12, and a second
// attempt would be needed.
TEST_F(NetworkTest, BytesBeyondTheExpectedAnswerAreDiscardedBeforeTheNextRequest) {
    int request = 0;
    ScriptedPeer peer([&request](const Bytes& Frame) {
        // Byte 2 of a request is its command ID, so the peer echoes whichever ID it was asked for.
        Bytes answer = ScriptedPeer::Answer(Frame[2], {0xCC, 0x33});
        if (request++ == 0) answer.insert(answer.end(), {0xCC, 0x33});  // 9 bytes
        return answer;
    });
    auto network = Connect(peer.Port());
    ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
    for (std::uint8_t id : {0x02, 0x12}) {
        unsigned int length =
            static_cast<unsigned int>(CPacketFrame::BuildShort(network->TXBuffer(), id, 0xCC, 0x33));
        unsigned int received = 0;
        EXPECT_TRUE(network->TXHandler(network->GetSocket(), L"Probe", id, length, 7, received,
                                       1000, true, true));
        EXPECT_EQ(received, 7u);
    }
    EXPECT_EQ(peer.Commands().size(), 2u);  // the second answer was taken at the first try
}

// A server that sends one garbage byte every 5 ms, whatever it is asked:
// each exchange fails within its time-out, and closing the connection
// afterwards does not wait for the trickle to stop, so the login ends.
TEST_F(NetworkTest, TricklingServerEndsTheExchangeAndTheLogin) {
    HostilePeer peer(std::chrono::milliseconds(5));
    auto network = Connect(peer.Port());
    ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
    unsigned int length =
        static_cast<unsigned int>(CPacketFrame::BuildShort(network->TXBuffer(), 0x02, 0xCC, 0x33));
    unsigned int received = 0;
    auto start = std::chrono::steady_clock::now();
    // With a 200 ms pause the two attempts take about 800 ms, and the bound below leaves the rest
    // for a loaded machine.
    EXPECT_FALSE(network->TXHandler(network->GetSocket(), L"Probe", 0x02, length, 7, received, 300,
                                    false, true));
    // Two attempts of at most 300 ms each and the pause between them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    start = std::chrono::steady_clock::now();
    CString hash;
    // The login gets no further than the session key, its first exchange, as the log lines below
    // show.
    EXPECT_FALSE(LoginDocs(*network, hash));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(2 * CNetzwerkHandling::ExchangeTimeOut));
    EXPECT_FALSE(network->GetSocket()->GetSocketConnected());  // closed, not stuck
    // The fixture's queue has collected both parts of the test in order: the probe's warning
    // first, then the two lines of the failed login.
    EXPECT_EQ(CatalogueLines(QueueRecorder::LogTexts(Queue.Take())),
              (std::vector<std::string>{"no answer from server for command ID 'Probe'",
                                        "answer corrupt for command ID 'GetSessionKey'!",
                                        "unable to get a session key: Project 'Docs'"}));
}

TEST_F(NetworkTest, RelayServiceDoublesTheTimeOut) {
    // The peer never answers, so the measured time consists of time-outs and the pause.
    ScriptedPeer peer([](const Bytes&) { return Bytes{}; });
    auto network = Connect(peer.Port());
    ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
    // Sets the flag before the exchange and returns how long it took. The result of TXHandler is
    // ignored because silence can only fail. A time-out of 300 ms becomes 600 ms with the relay
    // on, which makes 1400 ms in all against 800 ms without it. The check is a lower bound, so a
    // slow machine cannot break it.
    auto elapsed = [&](bool Relay) {
        Config.RelayService = Relay;
        unsigned int length = static_cast<unsigned int>(
            CPacketFrame::BuildShort(network->TXBuffer(), 0x02, 0xCC, 0x33));
        unsigned int received = 0;
        auto start = std::chrono::steady_clock::now();
        network->TXHandler(network->GetSocket(), L"Probe", 0x02, length, 7, received, 300, true,
                           false);
        return std::chrono::steady_clock::now() - start;
    };
    // two attempts of the time-out each, the 200 ms pause between them
    EXPECT_GE(elapsed(true), std::chrono::milliseconds(2 * 600 + 200));
}

// --- Readings ---------------------------------------------------------------

TEST_F(NetworkTest, TemperatureAndDiscSpace) {
    // The reading is one signed byte: 0x15 is 21, and 0xF6 is 246 - 256 = -10. A payload of two
    // bytes is not a reading and gives the unknown value.
    struct Case {
        Bytes Payload;
        int Temperature;
    } cases[] = {{{0x15}, 21}, {{0xF6}, -10}, {{0x15, 0x00}, CNetzwerkHandling::TemperatureUnknown}};
    // Passed by reference, so the peer asks the fixture's own Server object and sees the
    // temperatures assigned to it later in the loop. A copy would keep answering with the first
    // state.
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    EXPECT_EQ(network->GetServerTemperature(), CNetzwerkHandling::TemperatureUnknown);
    EXPECT_TRUE(peer.Commands().empty());  // not logged in: nothing sent
    CString hash;
    ASSERT_TRUE(LoginDocs(*network, hash));
    for (const auto& c : cases) {
        Server.Temperature = c.Payload;
        EXPECT_EQ(network->GetServerTemperature(), c.Temperature);
    }
    EXPECT_EQ(network->GetDiscSpace(), 42u);
    // After the logout a reading falls back to its unknown value, just as the temperature did
    // before the login.
    network->Logout(&Project, CConnectionRole::Project);
    EXPECT_EQ(network->GetDiscSpace(), CNetzwerkHandling::DiscSpaceUnknown);
}

}  // namespace
