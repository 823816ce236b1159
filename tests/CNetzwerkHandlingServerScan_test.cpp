// The three requests of the server's scan (0x15, 0x16, 0x20) against a
// scripted peer: their exact frames, how each status is taken, what is
// logged and when an error notice is posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace {

using Bytes = ScriptedPeer::Bytes;

// Opens the connection, to mark it connected and logged in.
class TestNetwork : public CNetzwerkHandling {
public:
    using CNetzwerkHandling::Connection;
};

// The last byte is the XOR of every byte before it, the two start bytes included: for AA 55 20 00
// it runs AA, FF, DF, DF, so 0xDF is appended.
Bytes Frame(std::initializer_list<std::uint8_t> Head) {
    Bytes frame(Head);
    std::uint8_t sum = 0;
    for (std::uint8_t b : frame) sum ^= b;
    frame.push_back(sum);
    return frame;
}

class ServerScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        UseDirectLoopback();
    }

    // A connected, logged-in protocol object talking to Peer.
    std::unique_ptr<TestNetwork> Connected(ScriptedPeer& Peer) {
        bool ready = false;
        auto network = LoopbackNetwork<TestNetwork>(Peer.Port(), L"key", Queue.Dialog, ready);
        // These checks use EXPECT because ASSERT needs a function returning void, and this one
        // returns the client; a failed check is recorded and the test goes on.
        EXPECT_TRUE(ready);
        EXPECT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", Peer.Port(), 2000));
        // The flags are set by hand and no login request is sent, so Requests holds just the
        // frames of the calls under test.
        network->Connection().SetConnected(true);
        network->Connection().SetLoggedIn(true);
        network->Connection().Identity().Projectname = L"Docs";
        return network;
    }

    // Members are built in this order and destroyed in reverse: Queue needs the path from Dir, and
    // the callback in Peer uses Requests and Status, so both must outlive Peer.
    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    std::vector<Bytes> Requests;
    Bytes Status{0x55, 0x33};
    ScriptedPeer Peer{[this](const Bytes& Request) {
        Requests.push_back(Request);
        // The answer repeats the command byte of the request and carries whatever Status holds at
        // that moment, so a test sets Status before the call it is meant for.
        return ScriptedPeer::Answer(Request[2], Status);
    }};
};

TEST_F(ServerScanTest, NothingIsSentWithoutALogin) {
    auto network = Connected(Peer);
    network->Connection().SetLoggedIn(false);
    EXPECT_FALSE(network->RescanServer());
    EXPECT_FALSE(network->RescanServerDone());
    network->Connection().SetConnected(false);
    EXPECT_FALSE(network->PrepareResultXML());
    network.reset();
    EXPECT_TRUE(Peer.Commands().empty());
}

TEST_F(ServerScanTest, RescanFramesAndStatuses) {
    auto network = Connected(Peer);
    EXPECT_TRUE(network->RescanServer());
    Status = {0xAA, 0xAA};
    EXPECT_FALSE(network->RescanServer());
    Status = {0x55, 0x33};  // still scanning
    EXPECT_FALSE(network->RescanServerDone());
    Status = {0xCC, 0xCC};
    EXPECT_TRUE(network->RescanServerDone());
    network.reset();
    // Four calls, four frames: 0 and 1 come from RescanServer, 2 and 3 from RescanServerDone, so
    // one of each pair is compared.
    ASSERT_EQ(Requests.size(), 4u);
    EXPECT_EQ(Requests[0], Frame({0xAA, 0x55, 0x15, 0x02, 0xCC, 0xAA}));
    EXPECT_EQ(Requests[2], Frame({0xAA, 0x55, 0x16, 0x02, 0xCC, 0xAA}));
    std::vector<std::pair<std::string, int>> logs;
    for (const auto& m : Queue.Take())
        if (m.ID == MessageLog) logs.emplace_back(m.Text, m.Level);
    // RescanServerDone leaves no entry here, neither while scanning nor at the end; a log line
    // added there would break this comparison.
    EXPECT_EQ(logs, (std::vector<std::pair<std::string, int>>{
                        {"New scan started on server for project 'Docs'", LoglevelInfo},
                        {"Server rescan failed for project 'Docs'", LoglevelWarning}}));
}

TEST_F(ServerScanTest, PreparationFailureIsNoticedOnceUntilASuccess) {
    auto network = Connected(Peer);
    Status = {0x00, 0x00};
    EXPECT_FALSE(network->PrepareResultXML());
    EXPECT_FALSE(network->PrepareResultXML());
    Status = {0x55, 0x33};
    EXPECT_TRUE(network->PrepareResultXML());
    Status = {0x00, 0x00};
    EXPECT_FALSE(network->PrepareResultXML());
    network.reset();
    EXPECT_EQ(Requests.front(), Frame({0xAA, 0x55, 0x20, 0x00}));
    const auto all = Queue.Take();
    // Three of the four calls fail, yet two notices are expected: the first failure posts one, the
    // repeat is logged without one, and the success in between lets the last failure post again.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& m) { return m.ID == MessageErrorNotice; }),
              2);
    EXPECT_EQ(QueueRecorder::LogTexts(all),
              (std::vector<std::string>{"preparing server XML result file failed!",
                                        "preparing server XML result file failed!",
                                        "preparing server XML result file",
                                        "preparing server XML result file failed!"}));
}

}  // namespace
