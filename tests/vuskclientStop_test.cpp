// vuskclient ends within a second of SIGTERM in every state it can wait
// in, with status 0, and starts no cycle after the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/BlackHoleListener.h"
#include "support/ChildProcess.h"
#include "support/ClientConfigFile.h"
#include "support/DevServer.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StopTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server.AddProject("Docs");
        Server.AddUser("alice", "s3cret", {"Docs"});
        Client.WriteFile("Docs/only-here.txt", "client side\n");  // the hashes differ
    }

    std::vector<std::pair<std::string, std::string>> General(int port) {
        return {{"ServerAddress", "127.0.0.1"},
                {"ServerListenPort", std::to_string(port)},
                {"GlobalKey", EncryptedSecret(Server.Configure().GlobalKey)},
                {"LogLevel", "Info"}};
    }

    // Starts the client, waits for the line that shows it is in the state
    // (Meanwhile, when given, runs first and may wait for lines of its own),
    // lets it settle there, sends SIGTERM and measures the way out.
    void StopIn(const std::string& state, const std::vector<std::string>& extra,
                const std::string& line, std::vector<std::string> env = {},
                const std::function<void(ChildProcess&)>& Meanwhile = nullptr) {
        SCOPED_TRACE(state);
        if (env.empty()) env = {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"};
        std::vector<std::string> args = {"--config", Client.Path() + "/client.xml", "--state-dir",
                                         Client.Path(), "--temp-dir", Client.Path() + "/tmp"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildProcess client(ChildProcess::Built("vuskclient"), args, env, Client.Path());
        ASSERT_TRUE(client.Start());
        if (Meanwhile) Meanwhile(client);
        ASSERT_TRUE(WaitForLine(client, line));
        std::this_thread::sleep_for(400ms);
        const std::string before = client.Stderr();
        const auto signalled = Clock::now();
        client.Signal(SIGTERM);
        EXPECT_EQ(client.Wait(10s), 0) << client.Stderr();
        EXPECT_LT(Clock::now() - signalled, 1s) << client.Stderr();
        Log = client.Stderr();
        const std::string after = Log.substr(std::min(before.size(), Log.size()));
        EXPECT_EQ(after.find("Start scanning project"), std::string::npos) << after;
    }

    static bool WaitForLine(ChildProcess& client, const std::string& line) {
        const auto limit = Clock::now() + 30s;
        while (client.Stderr().find(line) == std::string::npos) {
            if (Clock::now() > limit) {
                ADD_FAILURE() << "no line '" << line << "' in:\n" << client.Stderr();
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    DevServer Server;
    TempDir Client;
    std::string Log;
};

TEST_F(StopTest, IdleBetweenCycles) {
    std::filesystem::remove(Client.Path() + "/Docs/only-here.txt");  // equal folders
    Server.Start();
    WriteClientConfig(Client, General(Server.Port()), {{"Docs", "alice", "s3cret"}});
    StopIn("idle", {"--log-stderr"}, "Scan successful");
}

TEST_F(StopTest, Connecting) {
    BlackHoleListener hole;
    WriteClientConfig(Client, General(hole.Port()), {{"Docs", "alice", "s3cret"}});
    StopIn("connecting", {"--once"}, "Start scanning project");
}

// The key exchange is not answered; then, in a second run, a chunk of the
// server's scan result; then the server's rescan never ends.
TEST_F(StopTest, WaitingForTheServer) {
    const struct {
        const char* state;
        std::function<void(DevServer&)> arrange;
    } cases[] = {
        {"key exchange", [](DevServer& s) { s.AddFault(DevServer::Fault::NoAnswer, 0x10); }},
        {"chunk of a transfer", [](DevServer& s) { s.AddFault(DevServer::Fault::NoAnswer, 0x31); }},
        {"file never ready", [](DevServer& s) { s.AddFault(DevServer::Fault::NeverReady, 0x30); }},
        {"rescan", [](DevServer& s) { s.Configure().RescanDelayMs = 60000; }},
    };
    for (const auto& c : cases) {
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "s3cret", {"Docs"});
        c.arrange(server);
        server.Start();
        auto general = General(server.Port());
        general[2].second = EncryptedSecret(server.Configure().GlobalKey);
        WriteClientConfig(Client, general, {{"Docs", "alice", "s3cret"}});
        StopIn(c.state, {"--once"}, "Start scanning project");
    }
}

// The file the cycle is to upload becomes a named pipe while the server
// rescans (the rescan ends once the gate file exists): the upload refuses it
// with a Warning instead of waiting for a writer, the cycle ends by itself,
// and the client still ends within a second.
TEST_F(StopTest, AfterAFileBecameANamedPipe) {
    const std::string gate = Client.Path() + "/gate";
    Server.Configure().RescanGate = gate;
    Server.Start();
    WriteClientConfig(Client, General(Server.Port()), {{"Docs", "alice", "s3cret"}});
    StopIn("named pipe", {"--log-stderr"}, "Scan successful, Project 'Docs'", {},
           [&](ChildProcess& client) {
               ASSERT_TRUE(WaitForLine(client, "New scan started on server for project 'Docs'"));
               const std::string file = Client.Path() + "/Docs/only-here.txt";
               std::filesystem::remove(file);
               ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
               Client.WriteFile("gate", "");
               EXPECT_TRUE(WaitForLine(client, "Warning: Project 'Docs': file not sent, it is "
                                               "not the regular file the scan saw: "
                                               "'RootFolder/only-here.txt' (not a regular file)"));
           });
}

TEST_F(StopTest, PausingAfterAFailedLogin) {
    Server.Start();
    WriteClientConfig(Client, General(Server.Port()), {{"Docs", "alice", "wrong"}});
    StopIn("failed login pause", {"--once"}, "Network: unable to login");
}

// The vendor service does not answer: at start (the country question) and
// in the relay lookup. No project starts after the signal.
TEST_F(StopTest, AskingTheVendorService) {
    WebStandIn web;
    const std::vector<std::string> env = {"ZELVANE_SERVICE_BASE=" + web.BaseUrl(),
                                          "ZELVANE_CA_FILE=" + WebStandIn::CaFile()};
    web.SetAnswer("/helper/getcountry.php", "germany", 200, 60s);
    WriteClientConfig(Client, General(1), {{"Docs", "alice", "s3cret"}});
    StopIn("country question", {"--once"}, "Asking the vendor service for the country", env);

    web.SetAnswer("/helper/getcountry.php", "germany");
    web.SetAnswer("/dns/clientgetrelayserver.php", "127.0.0.1", 200, 60s);
    auto general = General(1);
    general.push_back({"ActivateRelayService", "true"});
    general.push_back({"RelayServiceIdentifier", "ZELVANE42"});
    WriteClientConfig(Client, general, {{"Docs", "alice", "s3cret"}});
    StopIn("relay lookup", {"--once"}, "clientgetrelayserver.php", env);
    EXPECT_EQ(Log.find("Start scanning project"), std::string::npos) << Log;
}

}  // namespace
