// The client's connection and login against the loopback home server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/CLanguage.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "support/DevServer.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

class ClientDevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        CNetzwerkHandling::SetFailedLoginPause([](int) {});
        Server.AddProject("Docs");
        Server.AddUser("alice", "secret", {"Docs"});
        UseDirectLoopback();
        Project.Projectname = L"Docs";
    }
    void TearDown() override {
        CNetzwerkHandling::SetFailedLoginPause(nullptr);
        Config.RelayService = false;
    }

    std::unique_ptr<CNetzwerkHandling> Client() {
        bool ready = false;
        auto network = LoopbackNetwork(Server.Port(), GlobalKey(Server), Queue.Dialog, ready);
        EXPECT_TRUE(ready);
        return network;
    }
    static CString GlobalKey(DevServer& Server) {
        return CString::FromUtf8(Server.Configure().GlobalKey);
    }
    bool Login(CNetzwerkHandling& Network, const wchar_t* Password, CString& Hash) {
        return Network.Login(L"Docs", L"Project1", L"alice", Password, L"laptop", Hash, &Project,
                             false);
    }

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
    network->Logout(&Project, false);
    EXPECT_FALSE(network->IsLoggedIn());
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
    EXPECT_EQ(logs.back(), "Network: unable to login: Project 'Docs'");
}

TEST_F(ClientDevServerTest, ServerFaults) {
    struct Case {
        DevServer::Fault Kind;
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
    EXPECT_EQ(Config.RelayServicePort, Server.RelayPort());
    network->Logout(&Project, false);
}

}  // namespace
