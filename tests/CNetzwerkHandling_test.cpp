#include "Common/Client/CNetzwerkHandling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/CLoginPayload.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "support/FakeLoginServer.h"
#include "support/HostilePeer.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

using Bytes = ScriptedPeer::Bytes;
using Messages = std::vector<QueueRecorder::Message>;

// Opens the protected buffers and state for the tests.
class TestNetwork : public CNetzwerkHandling {
public:
    using CNetzwerkHandling::IsConnected;
    using CNetzwerkHandling::LoggedIn;
    using CNetzwerkHandling::RXBuffer;
    using CNetzwerkHandling::TXBuffer;
};

std::atomic<int> LastPause{-1};
void RecordPause(int Milliseconds) { LastPause = Milliseconds; }

int Count(const Messages& All, unsigned long ID) {
    return static_cast<int>(std::count_if(All.begin(), All.end(),
                                           [ID](const auto& m) { return m.ID == ID; }));
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        UseDirectLoopback();
        Config.RelayMachineIdentifier = L"RASPI-7";
        RunState.Route.NewServerIP.Empty();
        CClientEnvironment::Process().Timing().SetFailedLoginPause(RecordPause);
        LastPause = -1;
        Project.Projectname = L"Docs";
        Project.Ready = true;
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
        Config.RelayService = false;
    }

    std::unique_ptr<TestNetwork> Connect(int Port) {
        bool ready = false;
        auto network = LoopbackNetwork<TestNetwork>(Port, Server.GlobalKey, Queue.Dialog, ready);
        EXPECT_TRUE(ready);
        return network;
    }

    bool LoginDocs(TestNetwork& Network, CString& Hash, const CString& Password = L"s3cret!") {
        return Network.Login({L"Docs", L"Project1", L"anna", Password, L"laptop"},
                             CConnectionRole::Project, Hash, &Project);
    }

    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    FakeLoginServer Server;
    CProject Project;
};

// --- TXHandler ------------------------------------------------------------

struct TXCase {
    const char* Name;
    std::vector<Bytes> Answers;  // one per request, in order; {} = silence
    std::uint8_t CommandID;
    bool CheckRXLength;
    bool RaiseWarning;
    bool Result;
    std::size_t Requests;
    const char* Warning;  // nullptr: none
};

Bytes Corrupt(Bytes Frame) {
    Frame.back() ^= 0x01;
    return Frame;
}

// The catalogue's lines of a log, without the detail lines that follow
// them ("Exchange with ...", "Connecting to ...", "Relay lookup ...").
std::vector<std::string> CatalogueLines(const std::vector<std::string>& Lines) {
    std::vector<std::string> kept;
    for (const auto& line : Lines)
        if (line.rfind("Exchange with ", 0) != 0 && line.rfind("Connecting to ", 0) != 0 &&
            line.rfind("Relay lookup", 0) != 0)
            kept.push_back(line);
    return kept;
}

TEST_F(NetworkTest, TXHandlerAttemptsAndWarnings) {
    const Bytes ok = ScriptedPeer::Answer(0x02, {0xCC, 0x33});
    const Bytes other = ScriptedPeer::Answer(0x03, {0xCC, 0x33});
    const Bytes high = ScriptedPeer::Answer(0x90, {0xCC, 0x33});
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
        std::deque<Bytes> answers(c.Answers.begin(), c.Answers.end());
        ScriptedPeer peer([&answers](const Bytes&) {
            Bytes next = answers.empty() ? Bytes{} : answers.front();
            if (!answers.empty()) answers.pop_front();
            return next;
        });
        auto network = Connect(peer.Port());
        network->SetDlgPointerForMessages(&queue.Dialog);
        ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
        unsigned int length = static_cast<unsigned int>(
            CPacketFrame::BuildShort(network->TXBuffer, c.CommandID, 0xCC, 0x33));
        unsigned int received = 0;
        EXPECT_EQ(network->TXHandler(network->GetSocket(), L"Probe", c.CommandID, length, 7,
                                     received, 100, c.CheckRXLength, c.RaiseWarning),
                  c.Result);
        network.reset();
        EXPECT_EQ(peer.Commands().size(), c.Requests);
        auto logs = QueueRecorder::LogTexts(queue.Take());
        if (c.Warning == nullptr) {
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

TEST_F(NetworkTest, BytesBeyondTheExpectedAnswerAreDiscardedBeforeTheNextRequest) {
    int request = 0;
    ScriptedPeer peer([&request](const Bytes& Frame) {
        Bytes answer = ScriptedPeer::Answer(Frame[2], {0xCC, 0x33});
        if (request++ == 0) answer.insert(answer.end(), {0xCC, 0x33});  // 9 bytes
        return answer;
    });
    auto network = Connect(peer.Port());
    ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
    for (std::uint8_t id : {0x02, 0x12}) {
        unsigned int length =
            static_cast<unsigned int>(CPacketFrame::BuildShort(network->TXBuffer, id, 0xCC, 0x33));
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
        static_cast<unsigned int>(CPacketFrame::BuildShort(network->TXBuffer, 0x02, 0xCC, 0x33));
    unsigned int received = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(network->TXHandler(network->GetSocket(), L"Probe", 0x02, length, 7, received, 300,
                                    false, true));
    // Two attempts of at most 300 ms each and the pause between them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    start = std::chrono::steady_clock::now();
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(2 * CNetzwerkHandling::ExchangeTimeOut));
    EXPECT_FALSE(network->GetSocket()->GetSocketConnected());  // closed, not stuck
    EXPECT_EQ(CatalogueLines(QueueRecorder::LogTexts(Queue.Take())),
              (std::vector<std::string>{"no answer from server for command ID 'Probe'",
                                        "answer corrupt for command ID 'GetSessionKey'!",
                                        "unable to get a session key: Project 'Docs'"}));
}

TEST_F(NetworkTest, RelayServiceDoublesTheTimeOut) {
    ScriptedPeer peer([](const Bytes&) { return Bytes{}; });
    auto network = Connect(peer.Port());
    ASSERT_TRUE(network->GetSocket()->ConnectTimeOut(L"127.0.0.1", peer.Port(), 2000));
    auto elapsed = [&](bool Relay) {
        Config.RelayService = Relay;
        unsigned int length = static_cast<unsigned int>(
            CPacketFrame::BuildShort(network->TXBuffer, 0x02, 0xCC, 0x33));
        unsigned int received = 0;
        auto start = std::chrono::steady_clock::now();
        network->TXHandler(network->GetSocket(), L"Probe", 0x02, length, 7, received, 300, true,
                           false);
        return std::chrono::steady_clock::now() - start;
    };
    // two attempts of the time-out each, the 200 ms pause between them
    EXPECT_GE(elapsed(true), std::chrono::milliseconds(2 * 600 + 200));
}

// --- Login and logout -----------------------------------------------------

TEST_F(NetworkTest, LoginAndLogoutAgainstTheServer) {
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    CString hash;
    ASSERT_TRUE(LoginDocs(*network, hash));
    EXPECT_EQ(hash, Server.Hash);
    EXPECT_TRUE(network->IsLoggedIn());
    EXPECT_EQ(RunState.Route.NewServerIP.Get(), L"203.0.113.7");
    ASSERT_TRUE(Server.LoginParsed());
    CLoginData login = Server.Login();
    EXPECT_EQ(login.Username, L"anna");
    EXPECT_EQ(login.Userpassword, L"s3cret!");
    EXPECT_EQ(login.Projectname, L"Docs");
    EXPECT_EQ(login.ClientName, L"laptop");
    EXPECT_FALSE(login.OverwriteSyncRunning);

    EXPECT_TRUE(network->CheckServerAvailable());
    EXPECT_TRUE(network->CommandKeepAlive());
    network->Logout(&Project, CConnectionRole::Project);
    EXPECT_FALSE(network->IsLoggedIn());
    EXPECT_FALSE(Project.Ready);
    EXPECT_FALSE(network->CommandKeepAlive());
    network.reset();

    EXPECT_EQ(peer.Commands(), (std::vector<std::uint8_t>{0x10, 0x11, 0x64, 0x02, 0x04, 0x12}));
    Messages all = Queue.Take();
    auto logs = QueueRecorder::LogTexts(all);
    EXPECT_EQ(logs, (std::vector<std::string>{"logged in on project 'Docs'",
                                              "logged out from project 'Docs'"}));
    ASSERT_EQ(Count(all, MessageReInitSocket), 1);
    EXPECT_EQ(all.back().Data, &Project);
}

TEST_F(NetworkTest, RefusedLogoutStillDisconnectsAndIsNoticedOnce) {
    Server.LogoutStatus = {0x00, 0x00};
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CString hash;
        ASSERT_TRUE(LoginDocs(*network, hash));
        network->Logout(&Project, CConnectionRole::Project);
        EXPECT_FALSE(network->IsLoggedIn());
        EXPECT_FALSE(Project.Ready);
        ASSERT_TRUE(network->Init());  // the main thread's socket replacement
    }
    network.reset();
    Messages all = Queue.Take();
    // No blank before the quote, as the product writes it.
    const std::string refusal = "log out failed: Project'Docs'";
    int refusals = 0;
    for (const auto& m : all) {
        if (m.ID != MessageLog || m.Text != refusal) continue;
        ++refusals;
        EXPECT_EQ(m.Level, LoglevelWarning);
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(Count(all, MessageErrorNotice), 1);  // until a logout succeeds
    EXPECT_EQ(Count(all, MessageReInitSocket), 2);
}

TEST_F(NetworkTest, BackupRefusalEndsTheLoginWithoutPause) {
    Server.BackupRunning = true;
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash));
    EXPECT_EQ(LastPause, -1);
    Messages all = Queue.Take();
    ASSERT_EQ(QueueRecorder::LogTexts(all),
              std::vector<std::string>{"Connection refused, Backup running"});
    EXPECT_EQ(all.front().Level, LoglevelInfo);
    EXPECT_EQ(Count(all, MessageErrorNotice), 0);
    EXPECT_EQ(Count(all, MessageReInitSocket), 1);
    EXPECT_FALSE(Project.Ready);
}

TEST_F(NetworkTest, RefusedAndFailedLogins) {
    struct Case {
        std::uint8_t Status;
        std::vector<std::string> Logs;
        int Level;  // of the first line
        bool ParallelSync;
        int Notices;  // over two attempts
    } cases[] = {
        {CLoginPayload::StatusParallelSync,
         {"Project 'Docs' Login refused, parallel sync / scan active!"}, LoglevelInfo, true, 0},
        {CLoginPayload::StatusNoMoreClients, {"Project 'Docs' Login refused, no more clients!"},
         LoglevelWarning, false, 0},
        {0x00, {"Project 'Docs' failed!", "Network: unable to login: Project 'Docs'"},
         LoglevelWarning, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        TempDir dir;
        QueueRecorder queue(dir.Path());
        Server.LoginStatus = c.Status;
        ScriptedPeer peer(std::ref(Server));
        auto network = Connect(peer.Port());
        network->SetDlgPointerForMessages(&queue.Dialog);
        for (int attempt = 0; attempt < 2; ++attempt) {
            LastPause = -1;
            CString hash;
            EXPECT_FALSE(LoginDocs(*network, hash));
            EXPECT_EQ(network->GetRefusedParallelSync(), c.ParallelSync);
            EXPECT_GE(LastPause, 10000);
            EXPECT_LE(LastPause, 20000);
            ASSERT_TRUE(network->Init());  // the main thread's socket replacement
        }
        network.reset();
        Messages all = queue.Take();
        auto logs = QueueRecorder::LogTexts(all);
        ASSERT_EQ(logs.size(), 2 * c.Logs.size());
        EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + c.Logs.size()), c.Logs);
        EXPECT_EQ(all.front().Level, c.Level);
        EXPECT_EQ(Count(all, MessageErrorNotice), c.Notices);
        EXPECT_EQ(Count(all, MessageReInitSocket), 2);
    }
}

TEST_F(NetworkTest, EmptyPasswordNeverConnects) {
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash, L""));
    network->Logout(&Project, CConnectionRole::Project);  // not connected: nothing at all
    network.reset();
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_TRUE(Queue.Take().empty());
    EXPECT_TRUE(Project.Ready);
}

TEST_F(NetworkTest, UnreachableServer) {
    int port;
    { ScriptedPeer gone([](const Bytes&) { return Bytes{}; }); port = gone.Port(); }
    auto network = Connect(port);
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash));
    network.reset();
    Messages all = Queue.Take();
    EXPECT_EQ(QueueRecorder::LogTexts(all),
              (std::vector<std::string>{"unable to connect to server: Project 'Docs'",
                                        "Connecting to 127.0.0.1:" + std::to_string(port) +
                                            " failed: Connection refused"}));
    EXPECT_EQ(Count(all, MessageErrorNotice), 1);
    EXPECT_EQ(Count(all, MessageReInitSocket), 1);
}

TEST_F(NetworkTest, NoSecretReachesTheLog) {
    Server.LoginStatus = 0x00;
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash, L"pw-9f8e7d"));
    network.reset();
    for (const auto& m : Queue.Take()) {
        EXPECT_EQ(m.Text.find("pw-9f8e7d"), std::string::npos) << m.Text;
        EXPECT_EQ(m.Text.find("servers global key"), std::string::npos) << m.Text;
    }
}

// --- Readings ---------------------------------------------------------------

TEST_F(NetworkTest, TemperatureAndDiscSpace) {
    struct Case {
        Bytes Payload;
        int Temperature;
    } cases[] = {{{0x15}, 21}, {{0xF6}, -10}, {{0x15, 0x00}, CNetzwerkHandling::TemperatureUnknown}};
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
    network->Logout(&Project, CConnectionRole::Project);
    EXPECT_EQ(network->GetDiscSpace(), CNetzwerkHandling::DiscSpaceUnknown);
}

// --- Relay and name service -----------------------------------------------

TEST_F(NetworkTest, LoginThroughTheRelay) {
    WebStandIn web;
    web.UseForWebFetch();
    ScriptedPeer peer(std::ref(Server));
    web.SetAnswer("/dns/clientgetrelayserver.php?id=RASPI-7", "127.0.0.1");
    web.SetAnswer("/dns/clientgetrelayport.php?id=RASPI-7", std::to_string(peer.Port()) + "\n");
    Config.RelayService = true;
    auto network = Connect(0);
    CString hash;
    ASSERT_TRUE(LoginDocs(*network, hash));
    EXPECT_EQ(RunState.Route.RelayServiceServer.Get(), L"127.0.0.1");
    EXPECT_EQ(RunState.Route.RelayServicePort.load(), peer.Port());
    network.reset();
    EXPECT_EQ(peer.Commands().front(), PacketCommand::MachineIdentifier);
    EXPECT_EQ(Server.RelayIdentifier(), L"RASPI-7");
}

TEST_F(NetworkTest, RelayLookupFailures) {
    WebStandIn web;
    web.UseForWebFetch();
    struct Case {
        const char* Server;  // nullptr: no page
        const char* Port;
    } cases[] = {{nullptr, nullptr}, {"127.0.0.1", "port 5000"}};
    Config.RelayService = true;
    for (const auto& c : cases) {
        TempDir dir;
        QueueRecorder queue(dir.Path());
        web.Forget("/dns/clientgetrelayserver.php");
        if (c.Server) web.SetAnswer("/dns/clientgetrelayserver.php", c.Server);
        if (c.Port) web.SetAnswer("/dns/clientgetrelayport.php", c.Port);
        RunState.Route.RelayServiceServer.Empty();
        auto network = Connect(0);
        network->SetDlgPointerForMessages(&queue.Dialog);
        EXPECT_FALSE(
            network->ConnectToServer(network->GetSocket(), &Project, CConnectionRole::Project));
        EXPECT_EQ(RunState.Route.RelayServicePort.load(), 0);
        network.reset();
        const auto lines = QueueRecorder::LogTexts(queue.Take());
        EXPECT_EQ(CatalogueLines(lines),
                  (std::vector<std::string>{"Relay-Service: failed to resolve server address",
                                            "Failed to connect to relay service"}));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1].rfind(c.Server ? "Relay lookup: the vendor service named host '127.0.0.1' "
                                            "and port 'port 5000'"
                                          : "Relay lookup of the relay host: the vendor service "
                                            "answered nothing usable",
                                 0),
                  0u)
            << lines[1];
    }
}

TEST_F(NetworkTest, UpdateServerIP) {
    WebStandIn web;
    web.UseForWebFetch();
    web.SetAnswer("/dns/getdns.php?id=myraspi", "\r\n192.0.2.5\r\n");
    struct Case {
        const wchar_t* Address;
        const wchar_t* ServerIP;
    } cases[] = {
        {L"myraspi.zelvane-dns.net", L"192.0.2.5"},
        {L"unknown.zelvane-dns.net", L"old"},  // no answer: unchanged
        {L"mpool.zelvane-dns.net", L"mpool.zelvane-dns.net"},
        {L".zelvane-dns.net", L".zelvane-dns.net"},
        {L"192.168.1.20", L"192.168.1.20"},
    };
    for (const auto& c : cases) {
        Config.ServerAddress = c.Address;
        RunState.Route.ServerIP = L"old";
        CNetzwerkHandling::UpdateServerIP();
        EXPECT_EQ(RunState.Route.ServerIP.Get(), CString(c.ServerIP))
            << Config.ServerAddress.ToUtf8();
    }
}

}  // namespace
