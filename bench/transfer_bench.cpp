// Downloads over loopback from the dev home server, beside an rsync daemon
// pulling the same files in the same run (the yardstick): one file of
// random bytes, one text file (deflated by the server, and once more from a
// server that stores it), and a cycle's worth of small files. Prints wall
// time and MB/s of both, their ratio, the processor time of the client and
// of the dev server, the client's peak RSS, and the most space the client's
// temporary folder took. Then the
// same files go back up (uploads beside an rsync daemon push).
//
//   transfer_bench [MiB] [proxy MiB]   (default 512 and 32; 0 leaves a half out;
//                                       the small files are always 249 x 4 KiB)
//
// Every row runs once directly over loopback and once through the delay
// proxy (bench/proxy: 10 ms each way, 100 Mbit/s per direction shared by
// all connections, rsync's too).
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
#include "Common/Client/CTransferClock.h"
#include "bench/BenchFiles.h"
#include "bench/ProcessorTime.h"
#include "bench/proxy/CProxyChild.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using BenchFiles::WriteRandom;
using BenchFiles::WriteText;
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

// Before every timed transfer: what earlier rows (and rsync) left for the
// kernel to write back goes to disc now, so its writeback does not run on
// the two processors during the next measurement and is not charged to
// whoever syncs next.
void Settle() { ::sync(); }

// Wall time of one rsync pull of Source (a path in the module) into Target.
double RsyncPull(int Port, const std::string& Source, const std::string& Target) {
    Settle();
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

// Wall time of one rsync push of Source (a client path) into the module.
double RsyncPush(int Port, const std::string& Source, const std::string& Target) {
    Settle();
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

// The ports a run talks to: the servers' own, or the delay proxy's for them;
// and the dev servers' processes, whose processor time each row reports.
struct Ports {
    int Dev = 0;
    int Store = 0;
    int RsyncDown = 0;
    int RsyncUp = 0;
    pid_t DevPid = -1;
    pid_t StorePid = -1;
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

constexpr double GiB = 1024.0 * 1024 * 1024;

// One row: wall times beside rsync's, the processor time per GiB of the
// client and of the dev server and, for a download, the time from its first
// chunk to the installed file.
void Report(const char* What, double Bytes, double Ours, double Processor, double Server,
            double Theirs, double FirstChunkToInstalled = -1) {
    const double mb = Bytes / 1e6;
    std::printf("%-12s client %6.2f s %6.1f MB/s | rsync %6.2f s %6.1f MB/s | ratio %.2f"
                " | client processor %5.2f s/GiB | server processor %5.2f s/GiB",
                What, Ours, mb / Ours, Theirs, mb / Theirs, Ours / Theirs,
                Processor * GiB / Bytes, Server * GiB / Bytes);
    if (FirstChunkToInstalled >= 0)
        std::printf(" | first chunk to installed %6.2f s", FirstChunkToInstalled);
    std::printf("\n");
}

// One download beside the rsync pull of the same file.
int DownloadRow(Client& Ours, const char* What, const char* File, std::size_t Size, int RsyncPort,
                pid_t Server, const std::string& Work) {
    Settle();
    const double before = ProcessorSeconds();
    const double serverBefore = ProcessorTime::OfProcess(Server);
    CFolderPeak temp(Work + "/tmp");
    const double ours = Ours.Download("RootFolder", File, static_cast<long long>(Size));
    const std::uintmax_t peak = temp.Stop();
    const double installed = Seconds(CTransferClock::LastFirstChunk());
    const double processor = ProcessorSeconds() - before;
    const double server = ProcessorTime::OfProcess(Server) - serverBefore;
    const double theirs = RsyncPull(RsyncPort, File, Work + "/rsync/");
    Report(What, static_cast<double>(Size), ours, processor, server, theirs, installed);
    std::printf("%-12s temporary folder peak %.1f MiB\n", What,
                static_cast<double>(peak) / (1 << 20));
    // rsync's copy is not needed again; the client's goes back up in the
    // upload half.
    fs::remove(Work + "/rsync/" + File);
    return ours < 0 || theirs < 0 ? 1 : 0;
}

// The downloaded files go back up, beside an rsync push of the same files.
int RunUploads(Client& Ours, const std::string& Work, std::size_t Size, int RsyncPort,
               pid_t Server) {
    int status = 0;
    for (const char* file : {"random.bin", "text.txt"}) {
        Settle();
        const double before = ProcessorSeconds();
        const double serverBefore = ProcessorTime::OfProcess(Server);
        CFolderPeak temp(Work + "/tmp");
        const double ours = Ours.Upload("RootFolder", file, static_cast<long long>(Size));
        const std::uintmax_t peak = temp.Stop();
        const double processor = ProcessorSeconds() - before;
        const double server = ProcessorTime::OfProcess(Server) - serverBefore;
        const double theirs = RsyncPush(RsyncPort, Work + "/client/" + file, "");
        std::string what = std::string("up ") + file;
        Report(what.c_str(), static_cast<double>(Size), ours, processor, server, theirs);
        std::printf("%-12s temporary folder peak %.1f MiB (%.2f of the file)\n", what.c_str(),
                    static_cast<double>(peak) / (1 << 20),
                    static_cast<double>(peak) / static_cast<double>(Size));
        if (ours < 0 || theirs < 0) status = 1;
    }
    Settle();
    const auto start = Clock::now();
    for (int i = 0; i < SmallFiles && status == 0; ++i)
        if (Ours.Upload("small", "f" + std::to_string(i), SmallSize) < 0) status = 1;
    const double ours = Seconds(start);
    const double theirs = RsyncPush(RsyncPort, Work + "/client/small", "");
    std::printf("up %d x %zu B  client %6.2f ms/file | rsync %6.2f ms/file (one run)\n",
                SmallFiles, SmallSize, ours * 1000 / SmallFiles, theirs * 1000 / SmallFiles);
    return status;
}

// Every row once, against the given ports, with files of Size bytes in a
// fresh folder.
int RunAll(const std::string& Work, std::size_t Size, const Ports& To) {
    for (const char* sub : {"client/small", "tmp", "rsync"}) fs::create_directories(Work + "/" + sub);
    fs::remove_all(Work + "/rsync-up");
    fs::create_directories(Work + "/rsync-up");
    for (const auto& entry : fs::directory_iterator(Work + "/client"))
        if (entry.is_regular_file()) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(Work + "/client/small")) fs::remove(entry.path());
    Config.TempFolder = CString::FromUtf8(Work + "/tmp");
    Client client(To.Dev, Work + "/client");
    Client storing(To.Store, Work + "/client");
    if (To.Dev <= 0 || !client.Ready || To.Store <= 0 || !storing.Ready) {
        std::fprintf(stderr, "transfer_bench: cannot log in to the dev server\n");
        return 1;
    }
    int status =
        DownloadRow(client, "random.bin", "random.bin", Size, To.RsyncDown, To.DevPid, Work);
    status |= DownloadRow(client, "text.txt", "text.txt", Size, To.RsyncDown, To.DevPid, Work);
    // The same text packed without compression: what the transfer itself
    // costs, without deflate on either side.
    status |=
        DownloadRow(storing, "text, stored", "text.txt", Size, To.RsyncDown, To.StorePid, Work);
    Settle();
    const auto start = Clock::now();
    for (int i = 0; i < SmallFiles && status == 0; ++i)
        if (client.Download("small", "f" + std::to_string(i), SmallSize) < 0) status = 1;
    const double ours = Seconds(start);
    const double theirs = RsyncPull(To.RsyncDown, "small/", Work + "/rsync/small/");
    std::printf("%d x %zu B  client %6.2f ms/file | rsync %6.2f ms/file (one run)\n", SmallFiles,
                SmallSize, ours * 1000 / SmallFiles, theirs * 1000 / SmallFiles);
    if (status == 0) status = RunUploads(client, Work, Size, To.RsyncUp, To.DevPid);
    return status;
}

// The server-side files of Size bytes.
void MakeFiles(const std::string& Work, std::size_t Size) {
    fs::create_directories(Work + "/server/small");
    std::printf("making the files (%zu MiB each, %d x %zu bytes)...\n", Size >> 20, SmallFiles,
                SmallSize);
    WriteRandom(Work + "/server/random.bin", Size, 0x9E3779B97F4A7C15ULL);
    WriteText(Work + "/server/text.txt", Size);
    for (int i = 0; i < SmallFiles; ++i)
        WriteRandom(Work + "/server/small/f" + std::to_string(i), SmallSize, i + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::size_t proxyMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string devserver = (self.parent_path().parent_path() / "tools/devserver/zelvane-devserver").string();
    char pattern[] = "/var/tmp/transfer-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string work = pattern;
    fs::create_directories(work + "/server");
    Language.Load(Language_EN);

    Ports direct;
    const pid_t server = StartDevServer(devserver, work, false, direct.Dev);
    const pid_t storeServer = StartDevServer(devserver, work, true, direct.Store);
    direct.RsyncDown = 20000 + static_cast<int>(::getpid() % 20000);
    direct.RsyncUp = 40000 + static_cast<int>(::getpid() % 20000);
    const pid_t rsync = StartRsyncDaemon(work, direct.RsyncDown);
    const pid_t rsyncUp = StartRsyncUploadDaemon(work, direct.RsyncUp);
    direct.DevPid = server;
    direct.StorePid = storeServer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the daemons bind their ports
    int status = 0;
    if (mib > 0) {
        std::printf("direct over loopback\n");
        MakeFiles(work, mib << 20);
        status |= RunAll(work, mib << 20, direct);
    }
    if (proxyMib > 0 && status == 0) {
        // The same rows over a home link: 10 ms each way, 100 Mbit/s per
        // direction, shared by every connection of both programs.
        CProxyChild proxy({direct.Dev, direct.Store, direct.RsyncDown, direct.RsyncUp});
        const Ports via{proxy.Port(direct.Dev), proxy.Port(direct.Store),
                        proxy.Port(direct.RsyncDown), proxy.Port(direct.RsyncUp), server,
                        storeServer};
        std::printf("through the delay proxy (10 ms each way, 100 Mbit/s per direction)\n");
        MakeFiles(work, proxyMib << 20);
        status |= RunAll(work, proxyMib << 20, via);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("client peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    for (pid_t pid : {server, storeServer, rsync, rsyncUp}) ::kill(pid, SIGTERM);
    for (pid_t pid : {server, storeServer, rsync, rsyncUp}) Wait(pid);
    TerminateApp = true;
    fs::remove_all(work);
    return status;
}
