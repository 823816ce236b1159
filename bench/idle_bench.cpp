// How much an idle client costs: vuskclient with three projects and nothing
// to do runs for a while; its processor time over the measuring window is
// read from /proc/<pid>/stat. Goal: at most 0.1 % of one core.
//
// Usage: idle_bench [seconds]   (default 60)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Common/Crypto/UserPassword.h"

namespace fs = std::filesystem;

namespace {

std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string WriteConfig(const fs::path& dir) {
    std::string sections;
    for (int n = 1; n <= 3; ++n) {
        const fs::path root = dir / ("project" + std::to_string(n));
        fs::create_directories(root);
        std::ofstream(root / "file.txt") << "content " << n << "\n";
        sections += Element("Project" + std::to_string(n),
                            Element("Projectname", "Idle" + std::to_string(n)) +
                                Element("Rootpath", root.string()) + Element("Username", "anna") +
                                Element("LinuxUsername", "daemon") +
                                Element("Userpassword", EncryptUserpassword(L"secret").ToUtf8()));
    }
    // Nothing listens on port 1, so every synchronisation ends at once.
    const std::string general = Element("ServerAddress", "127.0.0.1") +
                                Element("ServerListenPort", "1") +
                                Element("ScanIntervallProjects", "60") + Element("LogLevel", "Error");
    const fs::path file = dir / "client.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZelvaneClient_Config>"
                        << Element("General", general) << sections << "</ZelvaneClient_Config>\n";
    return file.string();
}

// utime + stime of a process, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i <= 13; ++i) fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path dir = fs::temp_directory_path() / ("zelvane-idle-" + std::to_string(getpid()));
    fs::create_directories(dir / "state");
    const std::string config = WriteConfig(dir);
    const std::string client = (fs::path(argv[0]).parent_path().parent_path() / "vuskclient").string();

    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ZELVANE_SERVICE_BASE", "https://127.0.0.1:1", 1);
        execl(client.c_str(), client.c_str(), "--config", config.c_str(), "--state-dir",
              (dir / "state").c_str(), "--temp-dir", (dir / "tmp").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up and the first cycles
    const long long before = CpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = CpuTicks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);

    const double cpu = static_cast<double>(after - before) / sysconf(_SC_CLK_TCK);
    const double percent = 100.0 * cpu / wall;
    std::printf("idle vuskclient, 3 projects: %.3f s processor time in %.1f s = %.3f %% of one core "
                "(goal <= 0.1 %%): %s\n",
                cpu, wall, percent, percent <= 0.1 ? "met" : "NOT met");
    return percent <= 0.1 ? 0 : 1;
}
