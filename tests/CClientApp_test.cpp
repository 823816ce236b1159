// Every way the client ends writes the log lines it queued before it decided
// to end, however slowly the system log takes them. The client runs in a
// child process of the test (its objects are process-wide), with a log sink
// that keeps the first queued line until the client has decided to end, so
// that every later line is still queued then, takes its time over every
// line and hands the lines to the test.
#include "Linux/Client/CClientApp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CMessageQueue.h"
#include "Linux/Client/CLogSink.h"
#include "support/ChildProcess.h"
#include "support/ClientConfigFile.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kStartLine[] = "Info: Client application starting - V6.21";

// The lines of a client whose configuration file is missing.
std::vector<std::string> MissingConfigurationLines(const std::string& path) {
    return {kStartLine, "Error: Unable to read configuration!",
            "Error: Configuration file '" + path + "': No such file or directory",
            "Error: No valid projects found"};
}

// The client of one test: started by Start, seen through the lines its
// sink wrote and its queue in the kernel.
class SlowSinkClient {
public:
    // Every queued line takes PerLine in the sink.
    SlowSinkClient(const TempDir& Dir, std::chrono::milliseconds PerLine) : Dir(Dir), PerLine(PerLine) {
        Options.StateFolder = Dir.Path() + "/state";
        Options.TempFolder = Dir.Path() + "/tmp";
        Options.LogStderr = true;
        Options.ConfigPath = Dir.Path() + "/missing.xml";
        Dir.WriteFile("state/.keep", "");
    }
    ~SlowSinkClient() {
        if (LinesFd >= 0) ::close(LinesFd);
        if (Pid > 0) WaitOrKill(Pid, 0ms);
    }

    bool Start() {
        int lines[2];
        if (::pipe2(lines, O_CLOEXEC) != 0) return false;
        Pid = ::fork();
        if (Pid == 0) {
            ::close(lines[0]);
            Run(lines[1]);
        }
        ::close(lines[1]);
        LinesFd = lines[0];
        return Pid > 0;
    }
    void Signal(int Number) const { ::kill(Pid, Number); }

    // Messages waiting in the client's queue (0 before it exists).
    size_t Queued() const {
        msqid_ds state{};
        const int id = msgget(CMessageQueue::QueueKey(Dir.Path().c_str(), 1, Pid), 0);
        return id >= 0 && msgctl(id, IPC_STAT, &state) == 0 ? state.msg_qnum : 0;
    }

    // The lines from the start line on, once the client has ended; its status.
    int Finish(std::vector<std::string>& Lines) {
        std::string text;
        const auto limit = Clock::now() + 60s;
        pollfd readable{LinesFd, POLLIN, 0};
        char buffer[4096];
        while (Clock::now() < limit) {
            if (::poll(&readable, 1, 100) <= 0) continue;
            const ssize_t got = ::read(LinesFd, buffer, sizeof buffer);
            if (got <= 0) break;  // the client has ended
            text.append(buffer, static_cast<size_t>(got));
        }
        const int status = WaitOrKill(Pid, 10s);
        Pid = -1;
        Lines.clear();
        for (size_t at = text.find(kStartLine); at != std::string::npos && at < text.size();) {
            const size_t end = text.find('\n', at);
            Lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? end : end + 1;
        }
        return status;
    }

    CClientOptions Options;

private:
    [[noreturn]] void Run(int linesFd) const {
        const int log = ::open((Dir.Path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDERR_FILENO);
        if (::chdir(Dir.Path().c_str()) != 0) ::_exit(120);  // the queue's key path
        ::setenv("ZELVANE_SERVICE_BASE", "https://127.0.0.1:1", 1);
        const auto perLine = PerLine;
        bool queued = false;  // the lines before the start line do not go through the queue
        CLogSink::SetCapture([=](const std::string& line) mutable {
            if (line == kStartLine) {
                queued = true;
                StopWakeup.WaitFor(std::chrono::minutes(1), [] { return TerminateApp.load(); });
            }
            if (queued) std::this_thread::sleep_for(perLine);
            const std::string text = line + "\n";
            (void)!::write(linesFd, text.data(), text.size());
        });
        CClientApp::InstallSignalHandlers();
        ::_exit(CClientApp(Options).Run());
    }

    const TempDir& Dir;
    std::chrono::milliseconds PerLine;
    pid_t Pid = -1;
    int LinesFd = -1;
};

// With --once a configuration that cannot be used ends the client at once,
// with every line still to write.
TEST(ClientEnd, UnusableConfigurationEndsAfterEveryQueuedLine) {
    TempDir dir;
    SlowSinkClient client(dir, 400ms);
    client.Options.Once = true;
    ASSERT_TRUE(client.Start());
    std::vector<std::string> lines;
    EXPECT_EQ(client.Finish(lines), 78);
    EXPECT_EQ(lines, MissingConfigurationLines(client.Options.ConfigPath));
}

// The service idles after its start-up lines; it is stopped once they are
// all queued.
TEST(ClientEnd, TerminationSignalEndsAfterEveryQueuedLine) {
    TempDir dir;
    SlowSinkClient client(dir, 400ms);
    ASSERT_TRUE(client.Start());
    const auto limit = Clock::now() + 30s;
    while (client.Queued() < 3 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
    ASSERT_GE(client.Queued(), 3u) << "the lines after the start line wait";
    client.Signal(SIGTERM);
    std::vector<std::string> lines;
    EXPECT_EQ(client.Finish(lines), 0);
    EXPECT_EQ(lines, MissingConfigurationLines(client.Options.ConfigPath));
}

// A loopback port on which nothing listens: a connection is refused at once.
class RefusingPort {
public:
    RefusingPort() {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(Fd); }
    int Port = 0;

private:
    int Fd = -1;
};

// --once ends after the cycle; the cycle's last line comes out with the rest.
TEST(ClientEnd, OnceEndsAfterEveryLineOfTheCycle) {
    TempDir dir;
    RefusingPort port;
    ASSERT_GT(port.Port, 0);
    SlowSinkClient client(dir, 300ms);
    client.Options.Once = true;
    client.Options.ConfigPath = WriteClientConfig(
        dir, {{"ServerAddress", "127.0.0.1"}, {"ServerListenPort", std::to_string(port.Port)}, {"LogLevel", "Info"}},
        {{"Docs", "alice", "s3cret"}});
    dir.WriteFile("Docs/a.txt", "a\n");
    ASSERT_TRUE(client.Start());
    std::vector<std::string> lines;
    EXPECT_EQ(client.Finish(lines), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kStartLine);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Info: Scan failed, Project 'Docs'"), lines.end())
        << ::testing::PrintToString(lines);
}

}  // namespace
