// vuskclient as a program: command line, --once, orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Common_Linux/CMessageQueue.h"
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

// A configuration without projects and an empty state folder.
void WriteWithoutProjects(const TempDir& dir) {
    dir.WriteFile("client.xml", kNoProjects);
    ::chmod((dir.Path() + "/client.xml").c_str(), 0600);
    dir.WriteFile("state/.keep", "");
}

ChildProcess Client(const TempDir& dir, std::vector<std::string> extra,
                    std::vector<std::string> env = kNoWebService) {
    std::vector<std::string> args = {"--config",    dir.Path() + "/client.xml",
                                     "--state-dir", dir.Path() + "/state",
                                     "--temp-dir",  dir.Path() + "/tmp",
                                     "--log-stderr"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ChildProcess(ChildProcess::Built("vuskclient"), args, env, dir.Path());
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

// The lines before the start line depend on the machine (a system log to
// reach); from the start line on they are the client's.
std::string FromStartLine(const std::string& log) {
    const auto at = log.find("Info: Client application starting");
    return at == std::string::npos ? log : log.substr(at);
}

TEST(vuskclient, OnceWithoutProjectsFailsAfterTheStartLine) {
    TempDir dir;
    WriteWithoutProjects(dir);
    auto client = Client(dir, {"--once"});
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(client.Wait(20s), 78);
    EXPECT_EQ(FromStartLine(client.Stderr()),
              "Info: Client application starting - V6.21\n"
              "Error: No valid projects found\n");
    EXPECT_FALSE(QueueOfProcessLeft(client.Pid()));
}

TEST(vuskclient, MissingLocaleFallsBackToUtf8WithAWarning) {
    TempDir dir;
    WriteWithoutProjects(dir);
    std::vector<std::string> env = kNoWebService;
    env.push_back("LOCPATH=" + dir.Path() + "/no-locales");  // hides the installed locales
    auto client = Client(dir, {"--once"}, env);
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(client.Wait(20s), 78);
    EXPECT_EQ(FromStartLine(client.Stderr()),
              "Info: Client application starting - V6.21\n"
              "Warning: Locale en_US.UTF-8 is not installed; using C.UTF-8 instead\n"
              "Error: No valid projects found\n");
}

// Starts the service and waits until it has said that it idles without
// projects: its queue is up by then.
bool StartIdle(ChildProcess& client) {
    if (!client.Start()) return false;
    const auto started = std::chrono::steady_clock::now();
    while (client.Stderr().find("No valid projects found") == std::string::npos) {
        if (std::chrono::steady_clock::now() - started > 20s) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(vuskclient, TerminationSignalEndsTheServiceInOrder) {
    TempDir dir;
    WriteWithoutProjects(dir);
    auto client = Client(dir, {});
    ASSERT_TRUE(StartIdle(client));
    const auto signalled = std::chrono::steady_clock::now();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
    EXPECT_FALSE(QueueOfProcessLeft(client.Pid()));
}

// kill -9 leaves the client's queue in the kernel and, in the middle of a
// scan, its temporary file in the state folder; the next start removes both.
// (The queue's key path is the test's own folder.)
TEST(vuskclient, StartRemovesWhatAKilledClientLeftBehind) {
    TempDir dir;
    WriteWithoutProjects(dir);
    auto killed = Client(dir, {});
    ASSERT_TRUE(StartIdle(killed));
    killed.Signal(SIGKILL);
    killed.Wait(5s);
    const key_t leftKey = CMessageQueue::QueueKey(dir.Path().c_str(), 1, killed.Pid());
    ASSERT_GE(msgget(leftKey, 0), 0) << "kill -9 leaves the queue behind";
    const std::string partial =
        "state/.VUSK_Scanresult_1_Docs.xml.part-" + std::to_string(killed.Pid()) + "-0a1b2c3d4z";
    dir.WriteFile(partial, "<?xml");

    auto next = Client(dir, {"--once"});
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(next.Wait(20s), 78);
    EXPECT_LT(msgget(leftKey, 0), 0);
    struct stat st {};
    EXPECT_NE(::lstat((dir.Path() + "/" + partial).c_str(), &st), 0);
    EXPECT_EQ(::lstat((dir.Path() + "/state/.keep").c_str(), &st), 0);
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

namespace {

// --once shows its lines on standard error without being asked, and a
// configuration that cannot be used ends it with 78, naming file and reason.
TEST(vuskclient, OnceWithAnUnusableConfigurationSaysWhyAndEndsWith78) {
    TempDir dir;
    dir.WriteFile("state/.keep", "");
    dir.WriteFile("broken.xml", "<ZelvaneClient_Config><General>");
    const struct {
        std::string config;
        const char* reason;
    } cases[] = {
        {dir.Path() + "/missing.xml", "': No such file or directory"},
        {dir.Path() + "/broken.xml", "': not well-formed XML (XML_ERROR_"},
    };
    for (const auto& c : cases) {
        ChildProcess client(ChildProcess::Built("vuskclient"),
                            {"--once", "--config=" + c.config, "--state-dir=" + dir.Path() + "/state",
                             "--temp-dir=" + dir.Path() + "/tmp"},
                            kNoWebService, dir.Path());
        ASSERT_TRUE(client.Start());
        EXPECT_EQ(client.Wait(20s), 78) << c.config;
        const std::string log = client.Stderr();
        EXPECT_NE(log.find("Error: Unable to read configuration!\nError: Configuration file '" +
                           c.config + c.reason),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Error: No valid projects found"), std::string::npos) << log;
    }
}

}  // namespace
