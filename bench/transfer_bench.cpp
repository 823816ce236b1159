// Downloads over loopback from the dev home server, beside an rsync daemon
// pulling the same files in the same run (the yardstick): one file of
// random bytes, one text file (deflated by the server, and once more from a
// server that stores it), and a cycle's worth of small files. Prints wall
// time and MB/s of both, their ratio, the client's processor time and its
// peak RSS. Then the same files go back up (uploads beside an rsync daemon
// push), with the most space the client's temporary folder took.
//
//   transfer_bench [MiB]     (default 512; the small files are always 249 x 4 KiB)
//
// Needs rsync on the PATH; everything lives in a temporary folder that is
// removed at the end.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SmallFiles = 249;
constexpr std::size_t SmallSize = 4096;
constexpr const char* GlobalKey = "TransferBenchKey";

double Seconds(Clock::time_point Since) {
    return std::chrono::duration<double>(Clock::now() - Since).count();
}

// Processor time of this process (the client) so far, user and system.
double ProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes from xorshift: random enough for zlib, fast to make.
void WriteRandom(const std::string& Path, std::size_t Size, std::uint64_t Seed) {
    std::ofstream out(Path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t done = 0; done < Size;) {
        for (auto& word : block) {
            Seed ^= Seed << 13;
            Seed ^= Seed >> 7;
            Seed ^= Seed << 17;
            word = Seed;
        }
        const std::size_t n = std::min(Size - done, block.size() * sizeof block[0]);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Lines of words from a small vocabulary, in random order: text that
// compresses about as well as prose does.
void WriteText(const std::string& Path, std::size_t Size) {
    static const char* const Words[] = {
        "the",   "server", "keeps",   "folders", "equal",   "with", "every",  "client",
        "file",  "hash",   "project", "scan",    "result",  "and",  "time",   "of",
        "a",     "zip",    "chunk",   "digest",  "folder",  "to",   "from",   "sync",
        "under", "owner",  "backup",  "night",   "reports", "log",  "change", "new"};
    std::ofstream out(Path, std::ios::binary);
    std::string line;
    std::uint64_t seed = 88172645463325252ULL;
    for (std::size_t done = 0; done < Size;) {
        line.clear();
        for (int w = 0; w < 12; ++w) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            line += Words[seed % 32];
            line += ' ';
        }
        line.back() = '\n';
        const std::size_t n = std::min(Size - done, line.size());
        out.write(line.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

pid_t Spawn(const std::vector<std::string>& Args, int StdoutFd = -1) {
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (StdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, StdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The dev server on a free port, packing with or without compression;
// returns its pid and port.
pid_t StartDevServer(const std::string& Binary, const std::string& Work, bool StoreOnly,
                     int& Port) {
    const std::string name = StoreOnly ? "store" : "automatic";
    const std::string config = Work + "/devserver-" + name + ".xml";
    std::ofstream(config)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevServer><GlobalKey>" << GlobalKey
        << "</GlobalKey><Compression>" << (StoreOnly ? "Store" : "Automatic")
        << "</Compression><StateFolder>" << Work << "/state-" << name
        << "</StateFolder><Projects><Project1>"
        << "<Name>Bench</Name><Folder>" << Work << "/server</Folder></Project1></Projects>"
        << "<Users><User1><Name>bench</Name><Password>pw</Password><Projects>"
        << "<Project1>Bench</Project1></Projects></User1></Users></DevServer>\n";
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = Spawn({Binary, "--config", config}, out[1]);
    ::close(out[1]);
    char line[128] = {};
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof line) - 1) {
        const ssize_t n = ::read(out[0], line + got, 1);
        if (n <= 0 || line[got] == '\n') break;
        got += n;
    }
    ::close(out[0]);
    if (std::sscanf(line, "listening %*[^:]:%d", &Port) != 1) Port = 0;
    return pid;
}

pid_t StartRsyncDaemon(const std::string& Work, int Port) {
    std::ofstream(Work + "/rsyncd.conf") << "use chroot = no\nuid = root\ngid = root\n"
                                         << "[bench]\npath = " << Work << "/server\n"
                                         << "read only = yes\n";
    return Spawn({"rsync", "--daemon", "--no-detach", "--address=127.0.0.1",
                  "--port=" + std::to_string(Port), "--config=" + Work + "/rsyncd.conf"});
}

// Wall time of one rsync pull of Source (a path in the module) into Target.
double RsyncPull(int Port, const std::string& Source, const std::string& Target) {
    const auto start = Clock::now();
    const pid_t pid = Spawn({"rsync", "-a", "rsync://127.0.0.1:" + std::to_string(Port) +
                                                 "/bench/" + Source,
                             Target});
    if (pid < 0 || Wait(pid) != 0) return -1;
    return Seconds(start);
}

class Client {
public:
    Client(int Port, const std::string& Root) : RootFolder(Root) {
        Config.ServerListenPort = Port;
        RunState.Route.ServerIP = Config.ServerAddress = L"127.0.0.1";
        Config.RelayService = false;
        Network.SetSocket(new CSocketClass);
        Network.SetGlobalKey(CString::FromUtf8(GlobalKey));
        Network.SetDlgPointerForMessages(nullptr);
        Network.SetProjectRootpath(CString::FromUtf8(Root));
        Network.SetLinuxIDs(::getuid(), ::getgid());
        Network.Init();
        CString hash;
        Ready = Network.Login({L"Bench", L"Project1", L"bench", L"pw", L"bench"},
                              CConnectionRole::Project, hash, &Project);
    }
    // Wall time of one download, or -1.
    double Download(const char* Folder, const std::string& File, long long Size) {
        const auto start = Clock::now();
        const bool ok = Network.ReceiveFile(CString::FromUtf8(Folder), CString::FromUtf8(File), Size,
                                            _FILETIME{}, 0, 0, false);
        return ok ? Seconds(start) : -1;
    }
    // Wall time of one upload of the client's file, or -1. The upload is
    // announced with the file's time, as a scan gives it.
    double Upload(const char* Folder, const std::string& File, long long Size) {
        const std::string folder =
            std::string(Folder) == "RootFolder" ? "" : "/" + std::string(Folder);
        struct stat st {};
        if (::stat((RootFolder + folder + "/" + File).c_str(), &st) != 0) return -1;
        const auto start = Clock::now();
        const bool ok = Network.SendFile(CString::FromUtf8(Folder), CString::FromUtf8(File),
                                         FileTimes::FromUnixSeconds(st.st_mtime), Size, 0);
        return ok ? Seconds(start) : -1;
    }
    bool Ready = false;

private:
    std::string RootFolder;
    CProject Project;
    CNetzwerkHandling Network;
};

// The most space the files in Folder took at once, sampled every 2 ms
// while it runs.
class CFolderPeak {
public:
    explicit CFolderPeak(std::string Folder)
        : Folder(std::move(Folder)), Sampler([this] { Run(); }) {}
    ~CFolderPeak() { Stop(); }
    std::uintmax_t Stop() {
        Ending = true;
        if (Sampler.joinable()) Sampler.join();
        return Peak;
    }

private:
    void Run() {
        while (!Ending) {
            std::uintmax_t total = 0;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(Folder, error))
                total += entry.is_regular_file(error) ? entry.file_size(error) : 0;
            Peak = std::max(Peak.load(), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const std::string Folder;
    std::atomic<bool> Ending{false};
    std::atomic<std::uintmax_t> Peak{0};
    std::thread Sampler;
};

// Wall time of one rsync push of Source (a client path) into the module.
double RsyncPush(int Port, const std::string& Source, const std::string& Target) {
    const auto start = Clock::now();
    const pid_t pid = Spawn({"rsync", "-a", Source,
                             "rsync://127.0.0.1:" + std::to_string(Port) + "/up/" + Target});
    if (pid < 0 || Wait(pid) != 0) return -1;
    return Seconds(start);
}

pid_t StartRsyncUploadDaemon(const std::string& Work, int Port) {
    fs::create_directories(Work + "/rsync-up");
    std::ofstream(Work + "/rsyncd-up.conf") << "use chroot = no\nuid = root\ngid = root\n"
                                            << "[up]\npath = " << Work << "/rsync-up\n"
                                            << "read only = no\n";
    return Spawn({"rsync", "--daemon", "--no-detach", "--address=127.0.0.1",
                  "--port=" + std::to_string(Port), "--config=" + Work + "/rsyncd-up.conf"});
}

void Report(const char* What, double Bytes, double Ours, double Processor, double Theirs) {
    const double mb = Bytes / 1e6;
    std::printf("%-12s client %6.2f s %6.1f MB/s (processor %5.2f s) | rsync %6.2f s %6.1f MB/s"
                " | ratio %.2f\n",
                What, Ours, mb / Ours, Processor, Theirs, mb / Theirs, Ours / Theirs);
}

// The downloaded files go back up, beside an rsync push of the same files.
int RunUploads(Client& Ours, const std::string& Work, std::size_t Size) {
    const int port = 40000 + static_cast<int>(::getpid() % 20000);
    const pid_t daemon = StartRsyncUploadDaemon(Work, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the daemon binds its port
    int status = 0;
    for (const char* file : {"random.bin", "text.txt"}) {
        const double before = ProcessorSeconds();
        CFolderPeak temp(Work + "/tmp");
        const double ours = Ours.Upload("RootFolder", file, static_cast<long long>(Size));
        const std::uintmax_t peak = temp.Stop();
        const double processor = ProcessorSeconds() - before;
        const double theirs = RsyncPush(port, Work + "/client/" + file, "");
        std::string what = std::string("up ") + file;
        Report(what.c_str(), static_cast<double>(Size), ours, processor, theirs);
        std::printf("%-12s temporary folder peak %.1f MiB (%.2f of the file)\n", what.c_str(),
                    static_cast<double>(peak) / (1 << 20),
                    static_cast<double>(peak) / static_cast<double>(Size));
        if (ours < 0 || theirs < 0) status = 1;
    }
    const auto start = Clock::now();
    for (int i = 0; i < SmallFiles && status == 0; ++i)
        if (Ours.Upload("small", "f" + std::to_string(i), SmallSize) < 0) status = 1;
    const double ours = Seconds(start);
    const double theirs = RsyncPush(port, Work + "/client/small", "");
    std::printf("up %d x %zu B  client %6.2f ms/file | rsync %6.2f ms/file (one run)\n",
                SmallFiles, SmallSize, ours * 1000 / SmallFiles, theirs * 1000 / SmallFiles);
    ::kill(daemon, SIGTERM);
    Wait(daemon);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::size_t size = mib << 20;
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string devserver = (self.parent_path().parent_path() / "tools/devserver/zelvane-devserver").string();
    char pattern[] = "/var/tmp/transfer-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string work = pattern;
    for (const char* sub : {"server/small", "client/small", "tmp", "rsync"}) fs::create_directories(work + "/" + sub);
    Language.Load(Language_EN);
    Config.TempFolder = CString::FromUtf8(work + "/tmp");

    std::printf("making the files (%zu MiB each, %d x %zu bytes)...\n", mib, SmallFiles, SmallSize);
    WriteRandom(work + "/server/random.bin", size, 0x9E3779B97F4A7C15ULL);
    WriteText(work + "/server/text.txt", size);
    for (int i = 0; i < SmallFiles; ++i)
        WriteRandom(work + "/server/small/f" + std::to_string(i), SmallSize, i + 1);

    int port = 0;
    int storePort = 0;
    const pid_t server = StartDevServer(devserver, work, false, port);
    const pid_t storeServer = StartDevServer(devserver, work, true, storePort);
    const int rsyncPort = 20000 + static_cast<int>(::getpid() % 20000);
    const pid_t rsync = StartRsyncDaemon(work, rsyncPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the daemon binds its port
    int status = 0;
    {
        Client client(port, work + "/client");
        Client storing(storePort, work + "/client");
        if (port == 0 || !client.Ready || storePort == 0 || !storing.Ready) {
            std::fprintf(stderr, "transfer_bench: cannot log in to the dev server\n");
            status = 1;
        } else {
            for (const char* file : {"random.bin", "text.txt"}) {
                const double before = ProcessorSeconds();
                const double ours = client.Download("RootFolder", file, static_cast<long long>(size));
                const double processor = ProcessorSeconds() - before;
                const double theirs = RsyncPull(rsyncPort, file, work + "/rsync/");
                Report(file, static_cast<double>(size), ours, processor, theirs);
                if (ours < 0 || theirs < 0) status = 1;
                // rsync's copy is not needed again; the client's goes back up
                // in the upload half.
                fs::remove(work + "/rsync/" + file);
            }
            {
                // The same text packed without compression: what the
                // transfer itself costs, without zlib on either side.
                const double before = ProcessorSeconds();
                const double ours =
                    storing.Download("RootFolder", "text.txt", static_cast<long long>(size));
                const double processor = ProcessorSeconds() - before;
                const double theirs = RsyncPull(rsyncPort, "text.txt", work + "/rsync/");
                Report("text, stored", static_cast<double>(size), ours, processor, theirs);
                if (ours < 0 || theirs < 0) status = 1;
            }
            const auto start = Clock::now();
            for (int i = 0; i < SmallFiles && status == 0; ++i)
                if (client.Download("small", "f" + std::to_string(i), SmallSize) < 0) status = 1;
            const double ours = Seconds(start);
            const double theirs = RsyncPull(rsyncPort, "small/", work + "/rsync/small/");
            std::printf("%d x %zu B  client %6.2f ms/file | rsync %6.2f ms/file (one run)\n",
                        SmallFiles, SmallSize, ours * 1000 / SmallFiles, theirs * 1000 / SmallFiles);
            if (status == 0) status = RunUploads(client, work, size);
        }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("client peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    ::kill(server, SIGTERM);
    ::kill(storeServer, SIGTERM);
    ::kill(rsync, SIGTERM);
    Wait(server);
    Wait(storeServer);
    Wait(rsync);
    TerminateApp = true;
    fs::remove_all(work);
    return status;
}
