// The client's connection and login against the loopback home server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common_Linux/CGetWebpage.h"
#include "support/BlackHoleListener.h"
#include "support/DevServer.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

// Gives each test a home server with one project and one user, and a queue that collects the
// client's log messages. The server isn't started here, because faults and the relay identifier
// are set before Start().
class ClientDevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        // Replaces the wait after a failed login with nothing, so refused logins don't slow the
        // tests. The setting sits in a process-wide object and outlives the fixture, so TearDown
        // has to take it back.
        CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
        Server.AddProject("Docs");
        Server.AddUser("alice", "secret", {"Docs"});
        UseDirectLoopback();
        Project.Projectname = L"Docs";
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
        // Config is shared by the tests as well; left on, the relay would also be used by later
        // tests that mean to connect directly.
        Config.RelayService = false;
    }

    // Reads the server's port, so the tests call it after Server.Start(). A failed setup is only
    // recorded by EXPECT_TRUE, since a fatal assertion can't be used in a function that returns a
    // value.
    std::unique_ptr<CNetzwerkHandling> Client() {
        bool ready = false;
        auto network = LoopbackNetwork(Server.Port(), GlobalKey(Server), Queue.Dialog, ready);
        EXPECT_TRUE(ready);
        return network;
    }
    // The parameter hides the fixture's Server, so the key can also be taken from a server that a
    // test creates itself.
    static CString GlobalKey(DevServer& Server) {
        return CString::FromUtf8(Server.Configure().GlobalKey);
    }
    bool Login(CNetzwerkHandling& Network, const wchar_t* Password, CString& Hash) {
        return Network.Login({L"Docs", L"Project1", L"alice", Password, L"laptop"},
                             CConnectionRole::Project, Hash, &Project);
    }

    // Must stay before Queue: members are initialised in the order of their declaration, and Queue
    // is built from Dir.Path().
    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    DevServer Server;
    CProject Project;
};

TEST_F(ClientDevServerTest, LoginReadingsAndLogout) {
    Server.Start();
    auto network = Client();
    CString hash;
    ASSERT_TRUE(Login(*network, L"secret", hash));
    EXPECT_EQ(hash.GetLength(), 32);
    EXPECT_EQ(network->GetServerTemperature(), Server.Configure().Temperature);
    EXPECT_EQ(network->GetDiscSpace(), static_cast<unsigned int>(Server.Configure().DiscSpace));
    EXPECT_TRUE(network->CheckServerAvailable());
    network->Logout(&Project, CConnectionRole::Project);
    EXPECT_FALSE(network->IsLoggedIn());
    // The client goes before the queue is taken, so messages from its destruction would be part of
    // the comparison, which allows exactly these two lines.
    network.reset();
    auto logs = QueueRecorder::LogTexts(Queue.Take());
    EXPECT_EQ(logs, (std::vector<std::string>{"logged in on project 'Docs'",
                                              "logged out from project 'Docs'"}));
}

TEST_F(ClientDevServerTest, WrongPasswordIsRefused) {
    Server.Start();
    auto network = Client();
    CString hash;
    EXPECT_FALSE(Login(*network, L"guess", hash));
    EXPECT_FALSE(network->IsLoggedIn());
    network.reset();
    auto logs = QueueRecorder::LogTexts(Queue.Take());
    ASSERT_FALSE(logs.empty());
    // Only the last line is fixed; the client may log others before it.
    EXPECT_EQ(logs.back(), "Network: unable to login: Project 'Docs'");
}

TEST_F(ClientDevServerTest, ServerFaults) {
    struct Case {
        DevServer::Fault Kind;
        // The command byte at which the server shows the fault.
        std::uint8_t Command;
        const char* LastLog;
    } cases[] = {
        {DevServer::Fault::BackupRunning, 0x10, "Connection refused, Backup running"},
        {DevServer::Fault::RefuseParallelSync, 0x11,
         "Project 'Docs' Login refused, parallel sync / scan active!"},
        {DevServer::Fault::WrongChecksum, 0x11, "Network: unable to login: Project 'Docs'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LastLog);
        // Server, directory and queue are new for each row, so a fault set for one row can't
        // affect the next.
        TempDir dir;
        QueueRecorder queue(dir.Path());
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "secret", {"Docs"});
        server.AddFault(c.Kind, c.Command);
        server.Start();
        bool ready = false;
        auto network = LoopbackNetwork(server.Port(), GlobalKey(server), queue.Dialog, ready);
        ASSERT_TRUE(ready);
        CString hash;
        EXPECT_FALSE(Login(*network, L"secret", hash));
        auto logs = QueueRecorder::LogTexts(queue.Take());
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back(), c.LastLog);
    }
}

TEST_F(ClientDevServerTest, LoginThroughTheRelay) {
    // The same identifier must appear here, in both lookup addresses and in Config, or the lookup
    // gets no matching answer.
    Server.Configure().RelayIdentifier = "RASPI-7";
    Server.Start();
    WebStandIn web;
    web.UseForWebFetch();
    web.SetAnswer("/dns/clientgetrelayserver.php?id=RASPI-7", "127.0.0.1");
    web.SetAnswer("/dns/clientgetrelayport.php?id=RASPI-7", std::to_string(Server.RelayPort()));
    Config.RelayService = true;
    Config.RelayMachineIdentifier = L"RASPI-7";
    auto network = Client();
    CString hash;
    ASSERT_TRUE(Login(*network, L"secret", hash));
    // The client was created with the server's direct port, so finding the relay port here shows
    // that the answer of the lookup was taken over.
    EXPECT_EQ(RunState.Route.RelayServicePort.load(), Server.RelayPort());
    network->Logout(&Project, CConnectionRole::Project);
}

}  // namespace

namespace {

// Each failed connection names where it went and why, after the line of
// the failed step.
TEST_F(ClientDevServerTest, FailedConnectionsSayWhereAndWhy) {
    // Has to be filled before the table is built, because the expected text of the first row
    // already contains the number.
    int closedPort = 0;
    ::close(ListenOnLoopback(closedPort));  // nothing listens there any more
    struct Case {
        const char* what;
        // Run only when its row's turn comes, so the fixture's server stays stopped until the last
        // row adds its fault and starts it.
        std::function<int()> arrange;  // the port to dial
        std::vector<std::string> lines;
    };
    // Declared outside the lambda so that the listener outlives it and is still there while the
    // login waits for an answer.
    std::unique_ptr<BlackHoleListener> hole;
    const Case cases[] = {
        {"refused", [&] { return closedPort; },
         {"unable to connect to server: Project 'Docs'",
          "Connecting to 127.0.0.1:" + std::to_string(closedPort) + " failed: Connection refused"}},
        {"black hole", [&] {
             hole = std::make_unique<BlackHoleListener>();
             return hole->Port();
         },
         {"unable to connect to server: Project 'Docs'", "failed: no answer within 5000 ms"}},
        {"closed at once", [&] {
             Server.AddFault(DevServer::Fault::Drop, 0x10);
             Server.Start();
             return Server.Port();
         },
         {"unable to send to server, command ID 'GetSessionKey'",
          "failed: the peer closed the connection"}},
    };
    // The recorders share one directory, so each gets an id of its own: 41, 42 and 43.
    int queueId = 40;
    for (const auto& c : cases) {
        const int port = c.arrange();
        QueueRecorder queue(Dir.Path(), ++queueId);  // one recorder takes once
        bool ready = false;
        auto network = LoopbackNetwork(port, GlobalKey(Server), queue.Dialog, ready);
        ASSERT_TRUE(ready);
        CString hash;
        EXPECT_FALSE(Login(*network, L"secret", hash)) << c.what;
        network.reset();
        const auto logs = QueueRecorder::LogTexts(queue.Take());
        // The lines are joined so that an expected text may be part of a line and stand anywhere.
        // The black hole row leaves out the address, as its port isn't known when the table is
        // built.
        std::string all;
        for (const auto& line : logs) all += line + "\n";
        for (const auto& expected : c.lines)
            EXPECT_NE(all.find(expected), std::string::npos) << c.what << ": " << all;
    }
}

// The relay lookup says which step failed and whether the vendor service
// was out of reach or answered nothing usable.
TEST_F(ClientDevServerTest, FailedRelayLookupSaysWhichStepAndWhy) {
    WebStandIn web;
    web.UseForWebFetch();
    Config.RelayService = true;
    Config.RelayMachineIdentifier = L"RASPI-7";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* detail;
    };
    const Case cases[] = {
        {"no host", [&] {}, "Relay lookup of the relay host: the vendor service answered nothing usable:"},
        {"no port", [&] { web.SetAnswer("/dns/clientgetrelayserver.php", "127.0.0.1"); },
         "Relay lookup of the relay port: the vendor service answered nothing usable:"},
        {"unreachable", [&] { CGetWebpage::SetServiceBase("https://127.0.0.1:1"); },
         "Relay lookup of the relay host: the vendor service could not be reached: "
         "https://127.0.0.1:1/dns/clientgetrelayserver.php?id=RASPI-7"},
    };
    int queueId = 50;
    for (const auto& c : cases) {
        c.arrange();
        // The route is shared state; clearing it keeps a host or port stored by an earlier row out
        // of this lookup.
        RunState.Route.RelayServiceServer.Empty();
        RunState.Route.RelayServicePort = 0;
        QueueRecorder queue(Dir.Path(), ++queueId);  // one recorder takes once
        bool ready = false;
        auto network = LoopbackNetwork(1, GlobalKey(Server), queue.Dialog, ready);
        CString hash;
        EXPECT_FALSE(Login(*network, L"secret", hash)) << c.what;
        network.reset();
        const auto logs = QueueRecorder::LogTexts(queue.Take());
        // Fatal, because the two checks below index the list directly.
        ASSERT_GE(logs.size(), 2u) << c.what;
        EXPECT_EQ(logs[0], "Relay-Service: failed to resolve server address") << c.what;
        // rfind with position 0 can match only at the start, so this tests for a prefix; what
        // follows the fixed part of the message stays open.
        EXPECT_EQ(logs[1].rfind(c.detail, 0), 0u) << c.what << ": " << logs[1];
    }
}

}  // namespace
