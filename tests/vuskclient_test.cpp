// vuskclient as a program: command line, --once, orderly stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const char kNoProjects[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ZelvaneClient_Config><LogLevel>Info</LogLevel></ZelvaneClient_Config>\n";

// Nothing may go to the vendor service from a test: an address on which
// nothing listens makes the catalogue's country question fail at once.
const std::vector<std::string> kNoWebService = {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"};

ChildProcess Client(const TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--config",    dir.Path() + "/client.xml",
                                     "--state-dir", dir.Path() + "/state",
                                     "--temp-dir",  dir.Path() + "/tmp",
                                     "--log-stderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ChildProcess(ChildProcess::Built("vuskclient"), args, kNoWebService, dir.Path());
}

// Queues still in the kernel that the given process sent to last.
bool QueueOfProcessLeft(pid_t pid) {
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, id, perms, bytes, count, lspid, lrpid;
        fields >> key >> id >> perms >> bytes >> count >> lspid >> lrpid;
        if (lspid == pid || lrpid == pid) return true;
    }
    return false;
}

TEST(vuskclient, OnceWithoutProjectsFailsAfterTheStartLine) {
    TempDir dir;
    dir.WriteFile("client.xml", kNoProjects);
    dir.WriteFile("state/.keep", "");
    auto client = Client(dir, {"--once"});
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(client.Wait(20s), 1);
    EXPECT_EQ(client.Stderr(),
              "Info: Client application starting - V6.21\n"
              "Error: No valid projects found\n");
    EXPECT_FALSE(QueueOfProcessLeft(client.Pid()));
}

TEST(vuskclient, MissingLocaleFallsBackToUtf8WithAWarning) {
    TempDir dir;
    dir.WriteFile("client.xml", kNoProjects);
    dir.WriteFile("state/.keep", "");
    std::vector<std::string> env = kNoWebService;
    env.push_back("LOCPATH=" + dir.Path() + "/no-locales");  // hides the installed locales
    ChildProcess client(ChildProcess::Built("vuskclient"),
                        {"--once", "--config", dir.Path() + "/client.xml", "--log-stderr"}, env,
                        dir.Path());
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(client.Wait(20s), 1);
    EXPECT_NE(client.Stderr().find("Warning: Locale en_US.UTF-8 is not installed; using C.UTF-8"),
              std::string::npos)
        << client.Stderr();
}

TEST(vuskclient, TerminationSignalEndsTheServiceInOrder) {
    TempDir dir;
    dir.WriteFile("client.xml", kNoProjects);
    dir.WriteFile("state/.keep", "");
    auto client = Client(dir, {});
    ASSERT_TRUE(client.Start());
    // The start line shows that the queue is up and the service idles.
    const auto started = std::chrono::steady_clock::now();
    while (client.Stderr().find("No valid projects found") == std::string::npos &&
           std::chrono::steady_clock::now() - started < 20s)
        std::this_thread::sleep_for(20ms);
    const auto signalled = std::chrono::steady_clock::now();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
    EXPECT_FALSE(QueueOfProcessLeft(client.Pid()));
}

TEST(vuskclient, CommandLineAnswers) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inStdout;
        const char* inStderr;
    };
    const Case cases[] = {
        {{"--version"}, 0, "vuskclient 6.21", ""},
        {{"--help"}, 0, "--state-dir DIR", ""},
        {{"--bogus"}, 2, "", "unknown argument '--bogus'"},
        {{"--config"}, 2, "", "needs a value"},
    };
    for (const auto& c : cases) {
        ChildProcess p(ChildProcess::Built("vuskclient"), c.args, kNoWebService);
        ASSERT_TRUE(p.Start());
        EXPECT_EQ(p.Wait(10s), c.status) << c.args[0];
        EXPECT_NE(p.Stdout().find(c.inStdout), std::string::npos) << c.args[0];
        EXPECT_NE(p.Stderr().find(c.inStderr), std::string::npos) << c.args[0];
    }
}

}  // namespace
