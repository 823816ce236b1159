// How much an idle client costs: vuskclient with three projects runs one
// successful cycle of each against the loopback home server, then idles
// between cycles (keep-alive threads started, scan timer running); its
// processor time over the measuring window is read from the scheduler's
// counts of its threads (/proc/<pid>/task/*/schedstat).
// The yardstick is a process that sleeps for the same window.
// Goal: at most 0.03 % of one core.
//
// Usage: idle_bench [seconds]   (default 30)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/ClientConfigFile.h"
#include "support/DevServer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int Projects = 3;
constexpr double GoalPercent = 0.03;

// The same file, with the same time, on both sides of every project.
void WriteProjects(DevServer& server, const TempDir& client) {
    for (int n = 1; n <= Projects; ++n) {
        const std::string name = "Idle" + std::to_string(n);
        server.AddProject(name);
        const std::string content = "content " + std::to_string(n) + "\n";
        server.WriteProjectFile(name, "file.txt", content);
        client.WriteFile(name + "/file.txt", content);
        const auto when = fs::file_time_type::clock::now() - 24h;
        fs::last_write_time(server.ProjectFolder(name) + "/file.txt", when);
        fs::last_write_time(client.Path() + "/" + name + "/file.txt", when);
    }
    server.AddUser("anna", "secret", {"Idle1", "Idle2", "Idle3"});
}

// An hour between cycles: the window sees only idling.
std::string WriteConfig(const TempDir& client, DevServer& server) {
    return WriteClientConfig(client,
                             {{"ServerAddress", server.Address()},
                              {"ServerListenPort", std::to_string(server.Port())},
                              {"GlobalKey", EncryptedSecret(server.Configure().GlobalKey)},
                              {"ScanIntervallProjects", "60"},
                              {"LogLevel", "Info"}},
                             {{"Idle1", "anna", "secret"}, {"Idle2", "anna", "secret"},
                              {"Idle3", "anna", "secret"}});
}

// Processor time of all threads of a process so far, in nanoseconds (the
// scheduler's own count: clock ticks are far too coarse for an idle
// process).
long long CpuNanoseconds(pid_t pid) {
    long long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long onCpu = 0;
        if (in >> onCpu) total += onCpu;
    }
    return total;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until every project has reported a successful cycle.
bool WaitForCycles(const ChildProcess& client) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (Count(client.Stderr(), "Scan successful") < Projects) {
        if (Count(client.Stderr(), "Scan failed") > 0 || std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

double PercentOfOneCore(pid_t pid, int seconds) {
    const long long before = CpuNanoseconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = CpuNanoseconds(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * static_cast<double>(after - before) / 1e9 / wall;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    DevServer server;
    TempDir client;
    WriteProjects(server, client);
    server.Start();
    const std::string config = WriteConfig(client, server);

    ChildProcess program(ChildProcess::Built("vuskclient"),
                         {"--config", config, "--state-dir", client.Path(), "--temp-dir",
                          client.Path() + "/tmp", "--log-stderr"},
                         {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"}, client.Path());
    ChildProcess sleeper("/bin/sleep", {std::to_string(seconds + 5)});
    if (!program.Start() || !sleeper.Start()) return 2;
    if (!WaitForCycles(program)) {
        std::fprintf(stderr, "the first cycles did not succeed:\n%s", program.Stderr().c_str());
        return 2;
    }
    std::this_thread::sleep_for(1s);  // the report lines and logouts settle
    const double yardstick = PercentOfOneCore(sleeper.Pid(), 1);
    const double percent = PercentOfOneCore(program.Pid(), seconds);
    program.Signal(SIGTERM);
    program.Wait(5s);

    const bool met = percent <= GoalPercent;
    std::printf("idle vuskclient, %d projects after a successful cycle: %.4f %% of one core over "
                "%d s (goal <= %.2f %%; a sleeping process: %.4f %%): %s\n",
                Projects, percent, seconds, GoalPercent, yardstick, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
