// vuskclient --once against the loopback home server: a cycle over the
// real program, configuration file, scan, connection and login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The same content and modification time on both sides.
void WriteBoth(DevServer& server, const TempDir& client, const std::string& relative,
               const std::string& bytes) {
    // The order matters: a write sets the modification time to now, so the times are set only
    // after both files exist. The clock is read once, so both copies get exactly the same time, 24
    // hours back.
    server.WriteProjectFile("Docs", relative, bytes);
    client.WriteFile("Docs/" + relative, bytes);
    const auto when = fs::file_time_type::clock::now() - 24h;
    fs::last_write_time(server.ProjectFolder("Docs") + "/" + relative, when);
    fs::last_write_time(client.Path() + "/Docs/" + relative, when);
}

// SetUp fills the server's project and the client's folder but starts nothing, so a test can still
// change the server's configuration or files. RunOnce then starts the server if needed, writes the
// client's configuration, runs one cycle and leaves its standard error in Log for the checks.
class OnceAgainstDevServer : public ::testing::Test {
protected:
    void SetUp() override {
        Server.AddProject("Docs");
        // The last list names the folder that alice may read but not write on the server; the
        // held-back file test depends on it.
        Server.AddUser("alice", "s3cret", {"Docs"}, {"Locked"});
        WriteBoth(Server, Client, "report.txt", "quarterly figures\n");
        // The literal is split before "e.txt" because a hex escape takes every hex digit that
        // follows: unsplit, \x9F would swallow the e.
        WriteBoth(Server, Client, "Bilder/Gr\xC3\xBC\xC3\x9F" "e.txt", "non-ASCII name\n");
        fs::create_directories(Client.Path() + "/state");
    }

    // One client cycle; with a relay identifier the client finds the server
    // through the relay, whose address the web service (stand-in) names.
    int RunOnce(const std::string& relay = "", const WebStandIn* web = nullptr) {
        // A second call in the same test reuses the running server with its port and files.
        if (!Server.Running()) Server.Start();
        const std::string secrets = Client.Path() + "/secrets";
        // Line one is the global key, line two the password of the project's user; it must match
        // the one given to AddUser.
        Client.WriteFile("secrets", Server.Configure().GlobalKey + "\ns3cret\n");
        ::chmod(secrets.c_str(), 0600);
        std::vector<std::string> args = {"--out", Client.Path() + "/client.xml", "--server",
                                         "127.0.0.1", "--port", std::to_string(Server.Port()),
                                         "--secrets", secrets, "--project",
                                         "Docs", Client.Path() + "/Docs", "alice", "daemon"};
        if (!relay.empty()) args.insert(args.end(), {"--relay", relay});
        ChildProcess config(ChildProcess::Built("tools/clientconfig/zelvane-clientconfig"), args);
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a
        // failure here the client is still run.
        EXPECT_TRUE(config.Start());
        EXPECT_EQ(config.Wait(10s), 0);
        std::vector<std::string> env = {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"};
        if (web) env = {"ZELVANE_SERVICE_BASE=" + web->BaseUrl(), "ZELVANE_CA_FILE=" + WebStandIn::CaFile()};
        ChildProcess client(ChildProcess::Built("vuskclient"),
                            {"--once", "--config", Client.Path() + "/client.xml", "--state-dir",
                             Client.Path() + "/state", "--temp-dir", Client.Path() + "/tmp",
                             "--log-stderr"},
                            env, Client.Path());
        EXPECT_TRUE(client.Start());
        const int status = client.Wait(60s);
        // Replaces the previous run's text, so after a second call Logged sees only the second
        // cycle.
        Log = client.Stderr();
        return status;
    }

    bool Logged(const std::string& text) const { return Log.find(text) != std::string::npos; }

    DevServer Server;
    TempDir Client;
    std::string Log;
};

TEST_F(OnceAgainstDevServer, EqualFoldersEndTheCycleWithSuccessAndABaseline) {
    EXPECT_EQ(RunOnce(), 0) << Log;
    EXPECT_TRUE(Logged("Info: Client application starting - V6.21")) << Log;
    EXPECT_TRUE(Logged("logged in on project")) << Log;
    EXPECT_TRUE(Logged("Scan successful, Project 'Docs'")) << Log;
    EXPECT_TRUE(fs::exists(Client.Path() + "/state/VUSK_Scanresult_1_Docs.xml"));
    EXPECT_TRUE(fs::exists(Client.Path() + "/state/VUSK_Scanresult_1_Docs.xml.old"));
    EXPECT_FALSE(Logged("s3cret")) << "a password reached the log";
}

TEST_F(OnceAgainstDevServer, FileOnlyOnTheServerIsDownloadedAndTheFoldersEndEqual) {
    // No cycle has run yet, so no baseline says the client ever had this file: it counts as new on
    // the server, not as deleted on the client.
    Server.WriteProjectFile("Docs", "Neu/Unter/new.txt", "from the server\n");
    EXPECT_EQ(RunOnce(), 0) << Log;
    EXPECT_EQ(Client.ReadFile("Docs/Neu/Unter/new.txt"), "from the server\n");
    EXPECT_TRUE(Logged("Scan successful, Project 'Docs'")) << Log;
    EXPECT_EQ(Client.ReadFile("state/VUSK_Server_1_Docs.xml.old"),
              Client.ReadFile("state/VUSK_Server_1_Docs.xml"));
}

// --once ends with 0 only when nothing was held back: a file the read-only
// folder keeps back ends it with 3, although the cycle itself succeeded.
TEST_F(OnceAgainstDevServer, ExitStatusTellsWhetherAFileWasHeldBack) {
    // Equal on both sides, so the read-only folder by itself holds nothing back and the first run
    // can end with 0.
    WriteBoth(Server, Client, "Locked/old.txt", "read-only on the server\n");
    Client.WriteFile("Docs/Neu/mine.txt", "from the client\n");
    EXPECT_EQ(RunOnce(), 0) << Log;
    std::ifstream uploaded(Server.ProjectFolder("Docs") + "/Neu/mine.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(uploaded), {}), "from the client\n");

    // mine.txt is on both sides by now, so kept.txt is the only difference left and alone accounts
    // for the 3.
    Client.WriteFile("Docs/Locked/kept.txt", "stays here\n");
    EXPECT_EQ(RunOnce(), 3) << Log;
    EXPECT_TRUE(Logged("no write access on server, file will not be updated: Locked/kept.txt"))
        << Log;
    EXPECT_TRUE(Logged("Scan successful, Project 'Docs'")) << Log;
}

TEST_F(OnceAgainstDevServer, ThroughTheRelayNamedByTheWebService) {
    Server.Configure().RelayIdentifier = "ZELVANE42";
    // Started here rather than in RunOnce because the relay's port is needed for the answer below.
    Server.Start();
    WebStandIn web;
    web.SetAnswer("/dns/clientgetrelayserver.php", "127.0.0.1");
    web.SetAnswer("/dns/clientgetrelayport.php", std::to_string(Server.RelayPort()));
    EXPECT_EQ(RunOnce("ZELVANE42", &web), 0) << Log;
    EXPECT_TRUE(Logged("logged in on project")) << Log;
    bool asked = false;
    // The configuration also holds the server's direct address, so a login alone would not prove
    // that the relay was looked up.
    for (const auto& r : web.Requests()) asked = asked || r.find("clientgetrelayserver.php?id=ZELVANE42") != std::string::npos;
    EXPECT_TRUE(asked);
}

// The server's external address is text from outside: a line feed in it
// stays inside its log line, and no escape sequence reaches a terminal.
TEST_F(OnceAgainstDevServer, ForgedLineFromTheServerStaysInsideItsLine) {
    Server.Configure().ExternalIP = "203.0.113.7\nError: Scan failed, Project 'Payroll'\x1b[2J";
    EXPECT_EQ(RunOnce(), 0) << Log;
    // Each control byte must appear as visible text: the line feed as the four characters \x0a,
    // the escape byte as \x1b.
    EXPECT_TRUE(Logged("IP address server '203.0.113.7\\x0aError: Scan failed, Project "
                       "'Payroll'\\x1b[2J'"))
        << Log;
    // The leading line feed matters: the forged words may appear within the address line, but must
    // not begin a line of their own.
    EXPECT_FALSE(Logged("\nError: Scan failed, Project 'Payroll'")) << Log;
    EXPECT_FALSE(Logged("\x1b")) << Log;
}

}  // namespace
