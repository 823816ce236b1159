// Connecting and logging in: login and logout against a fake server,
// refusals and failures with their lines and notices, the relay and its
// lookup, and the server address from the vendor name service.
#include "Common/Client/CNetzwerkHandling.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/CLoginPayload.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CRunState.h"
#include "support/FakeLoginServer.h"
#include "support/NetworkTest.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

using Bytes = ScriptedPeer::Bytes;
using Messages = NetworkMessages;

// --- Login and logout -----------------------------------------------------

TEST_F(NetworkTest, LoginAndLogoutAgainstTheServer) {
    // Passed by reference, so the peer's answers come from the fixture's Server and what the
    // client sent can be read there afterwards.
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
    // After the logout there is no session to keep alive, so the call reports failure instead of
    // reconnecting.
    EXPECT_FALSE(network->CommandKeepAlive());
    network.reset();

    // The exact list also shows that nothing was sent after the logout: no command code appears
    // twice.
    EXPECT_EQ(peer.Commands(), (std::vector<std::uint8_t>{0x10, 0x11, 0x64, 0x02, 0x04, 0x12}));
    Messages all = Queue.Take();
    auto logs = QueueRecorder::LogTexts(all);
    EXPECT_EQ(logs, (std::vector<std::string>{"logged in on project 'Docs'",
                                              "logged out from project 'Docs'"}));
    ASSERT_EQ(Count(all, MessageReInitSocket), 1);
    // The request for a new socket must come last, after the log lines, and it carries the project
    // whose connection ended.
    EXPECT_EQ(all.back().Data, &Project);
}

TEST_F(NetworkTest, RefusedLogoutStillDisconnectsAndIsNoticedOnce) {
    // The server answers the logout with a refusal; the client must end the connection on its side
    // all the same.
    Server.LogoutStatus = {0x00, 0x00};
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    // Both rounds use one network object, because whether a notice was already given is remembered
    // from one logout to the next.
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
    // The warning is logged in each round while the notice appears once, so two refusals give two
    // lines and one notice.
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
    // -1 stands for no pause, the value the refused logins below also set before each attempt;
    // this refusal must not hold up the caller.
    EXPECT_EQ(LastPause, -1);
    Messages all = Queue.Take();
    ASSERT_EQ(QueueRecorder::LogTexts(all),
              std::vector<std::string>{"Connection refused, Backup running"});
    EXPECT_EQ(all.front().Level, LoglevelInfo);
    EXPECT_EQ(Count(all, MessageErrorNotice), 0);
    // The connection was made before the server refused, so its socket has to be replaced even
    // without a login.
    EXPECT_EQ(Count(all, MessageReInitSocket), 1);
    EXPECT_FALSE(Project.Ready);
}

TEST_F(NetworkTest, RefusedAndFailedLogins) {
    struct Case {
        std::uint8_t Status;
        std::vector<std::string> Logs;
        int Level;  // of the first line
        bool ParallelSync;
        // Log lines repeat with each attempt but a notice does not: the general failure logs 2 * 2
        // = 4 lines and gives one notice, while the two named refusals give none.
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
        // Each case gets its own queue, so that the counts below cover its two attempts and
        // nothing from the case before.
        TempDir dir;
        QueueRecorder queue(dir.Path());
        Server.LoginStatus = c.Status;
        ScriptedPeer peer(std::ref(Server));
        auto network = Connect(peer.Port());
        network->SetDlgPointerForMessages(&queue.Dialog);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Reset for each attempt, so the range checked below proves that this attempt asked
            // for a pause and not an earlier one.
            LastPause = -1;
            CString hash;
            EXPECT_FALSE(LoginDocs(*network, hash));
            EXPECT_EQ(network->GetRefusedParallelSync(), c.ParallelSync);
            EXPECT_GE(LastPause, 10000);
            EXPECT_LE(LastPause, 20000);
            // Without this the second attempt would start on the socket that the first refusal
            // left to be replaced.
            ASSERT_TRUE(network->Init());  // the main thread's socket replacement
        }
        network.reset();
        Messages all = queue.Take();
        auto logs = QueueRecorder::LogTexts(all);
        ASSERT_EQ(logs.size(), 2 * c.Logs.size());
        // The total above covers both attempts; the wording and order are compared for the first
        // one.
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
    // A logout without a connection must leave Ready alone, unlike the logouts above that clear
    // it.
    network->Logout(&Project, CConnectionRole::Project);  // not connected: nothing at all
    network.reset();
    // The password is checked before the socket is used, so the server sees no connection and the
    // queue gets no line, notice or socket request.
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
    // The line that names the project comes first and the one with the system's reason second, so
    // the order is part of the check.
    EXPECT_EQ(QueueRecorder::LogTexts(all),
              (std::vector<std::string>{"unable to connect to server: Project 'Docs'",
                                        "Connecting to 127.0.0.1:" + std::to_string(port) +
                                            " failed: Connection refused"}));
    EXPECT_EQ(Count(all, MessageErrorNotice), 1);
    EXPECT_EQ(Count(all, MessageReInitSocket), 1);
}

TEST_F(NetworkTest, NoSecretReachesTheLog) {
    // A refused login is used because it writes failure lines, the likeliest place for a password
    // to slip into a text.
    Server.LoginStatus = 0x00;
    ScriptedPeer peer(std::ref(Server));
    auto network = Connect(peer.Port());
    CString hash;
    EXPECT_FALSE(LoginDocs(*network, hash, L"pw-9f8e7d"));
    network.reset();
    // Notices and other messages are searched as well as log lines, since their texts can be shown
    // or stored too.
    for (const auto& m : Queue.Take()) {
        EXPECT_EQ(m.Text.find("pw-9f8e7d"), std::string::npos) << m.Text;
        EXPECT_EQ(m.Text.find("servers global key"), std::string::npos) << m.Text;
    }
}

// --- Relay and name service -----------------------------------------------

TEST_F(NetworkTest, LoginThroughTheRelay) {
    WebStandIn web;
    web.UseForWebFetch();
    ScriptedPeer peer(std::ref(Server));
    web.SetAnswer("/dns/clientgetrelayserver.php?id=RASPI-7", "127.0.0.1");
    // The port page ends in a line feed, which must not keep the number from being read.
    web.SetAnswer("/dns/clientgetrelayport.php?id=RASPI-7", std::to_string(peer.Port()) + "\n");
    Config.RelayService = true;
    // Port 0 gives the client no direct server to reach, so the login can succeed only through the
    // host and port from the lookup.
    auto network = Connect(0);
    CString hash;
    ASSERT_TRUE(LoginDocs(*network, hash));
    EXPECT_EQ(RunState.Route.RelayServiceServer.Get(), L"127.0.0.1");
    EXPECT_EQ(RunState.Route.RelayServicePort.load(), peer.Port());
    network.reset();
    // The relay has to learn which machine is meant before it can pass on the login, so the
    // identifier must be the first command.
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
        // Drops the page of the previous case, so that a null entry in the table really means no
        // answer.
        web.Forget("/dns/clientgetrelayserver.php");
        if (c.Server) web.SetAnswer("/dns/clientgetrelayserver.php", c.Server);
        if (c.Port) web.SetAnswer("/dns/clientgetrelayport.php", c.Port);
        // The route is shared run state; emptied here so that no host from an earlier lookup can
        // stand in for the one this case asks for.
        RunState.Route.RelayServiceServer.Empty();
        auto network = Connect(0);
        network->SetDlgPointerForMessages(&queue.Dialog);
        // Connecting directly, without a login, keeps the lines of a failed login out of the
        // queue.
        EXPECT_FALSE(
            network->ConnectToServer(network->GetSocket(), &Project, CConnectionRole::Project));
        // The text 'port 5000' contains digits but is not a number as a whole, so it must give 0,
        // not 5000.
        EXPECT_EQ(RunState.Route.RelayServicePort.load(), 0);
        network.reset();
        const auto lines = QueueRecorder::LogTexts(queue.Take());
        EXPECT_EQ(CatalogueLines(lines),
                  (std::vector<std::string>{"Relay-Service: failed to resolve server address",
                                            "Failed to connect to relay service"}));
        ASSERT_EQ(lines.size(), 4u);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the line begins with the text; what follows it is left open.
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
    // The first label of the server address becomes the id, here myraspi, and the line ends around
    // the answer must be stripped before it is stored.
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
        // A marker that no case would produce by itself: if it is still there afterwards, a failed
        // lookup kept the last known address.
        RunState.Route.ServerIP = L"old";
        CNetzwerkHandling::UpdateServerIP();
        EXPECT_EQ(RunState.Route.ServerIP.Get(), CString(c.ServerIP))
            << Config.ServerAddress.ToUtf8();
    }
}

}  // namespace
