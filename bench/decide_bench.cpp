// The synchronisation decisions at two sizes: client, server and baseline
// scans of N files in 1,000 folders, every folder changed (a tenth of the
// files newer on the server, a tenth newer on the client, deleted on either
// side, new on either side), loaded from their files, decided and carried
// out against a stub that only counts. Goals: 100,000 files within 2 s, and
// ten times the files within 15 times the time (near N log N, not N^2).
// Yardstick: the lookup that walks the scan from its first folder for every
// file, as a plain reading of the rules would.
//
// Then a first full sync of 10,000 files of 4 KiB from the dev home server
// into an empty client folder by the client itself (vuskclient --once, one
// project, its threads at normal priority): its cycles stop after 250
// transfers each and follow one another as the client's own pause rule says
// (at once while no other project waits for the network), beside an rsync
// daemon pull of the same tree: files per second of both, and what the
// pauses of a minute would have added.
//
// Then the many-files case: a first sync of 200 files of 1 MiB (half random
// bytes, half text) in one cycle, once with the parallel transfer slots and
// once with every file forced onto the project's connection, beside an rsync
// daemon pull of the same tree. Goal: the slots at least 1.5 times faster.
//
// Then the many-files case once more through the delay proxy (bench/proxy:
// 10 ms each way, 100 Mbit/s per direction shared by all connections,
// rsync's too), 100 files by default.
//
//   decide_bench [small] [large] [sync files] [large files] [proxied files]
//     (default 10000 100000 10000 200 100; 0 small: no decisions, 0 sync
//      files: no full sync, 0 large files or proxied files: no many-files
//      case of that kind)
// Both syncs need rsync on the PATH.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "bench/decide/DecisionScans.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/CTransferRoute.h"
#include "Linux/Client/CConfig.h"
#include "bench/proxy/CProxyChild.h"
#include "support/ChildProcess.h"
#include "support/ClientConfigFile.h"
#include "support/DevServer.h"
#include "support/SyncStand.h"
#include "support/TempDir.h"

namespace {

double WallSeconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// rsync daemon on a loopback port serving Folder; the pull into Target.
// An rsync daemon on Folder; the pull goes to its port, or through a delay
// proxy in front of it when Proxied.
double RsyncPull(const std::string& Work, const std::string& Folder, const std::string& Target,
                 bool Proxied = false) {
    const std::string conf = Work + "/rsyncd.conf";
    std::FILE* f = std::fopen(conf.c_str(), "w");
    std::fprintf(f, "use chroot = no\npid file = %s/rsyncd.pid\n[sync]\npath = %s\nread only = yes\n",
                 Work.c_str(), Folder.c_str());
    std::fclose(f);
    const int daemonPort = 20000 + ::getpid() % 20000;
    if (std::system(("rsync --daemon --address=127.0.0.1 --port=" + std::to_string(daemonPort) +
                     " --config=" + conf).c_str()) != 0)
        return -1;
    ::usleep(300000);
    std::unique_ptr<CProxyChild> proxy;
    if (Proxied) proxy = std::make_unique<CProxyChild>(std::vector<int>{daemonPort});
    const std::string port = std::to_string(proxy ? proxy->Port(daemonPort) : daemonPort);
    const double t = WallSeconds([&] {
        [[maybe_unused]] const int copied =
            std::system(("rsync -a rsync://127.0.0.1:" + port + "/sync/ " + Target + "/").c_str());
    });
    [[maybe_unused]] const int stopped = std::system(("kill $(cat " + Work + "/rsyncd.pid)").c_str());
    return t;
}

// Cycles until the stand's project asks for no further scan (bounded); the
// wall time, and the number of cycles in Cycles.
double SyncUntilDone(SyncStand& Stand, int Files, int& Cycles) {
    Cycles = 0;
    return WallSeconds([&] {
        do {
            ++Cycles;
            if (!Stand.Cycle() && Cycles > 2 * Files / 250 + 5) break;
        } while (Stand.Project().ContinueScanAfter1Min);
    });
}

// The rsync daemon pull of Folder into a fresh folder; through a delay
// proxy when Proxied.
double RsyncPullOf(const std::string& Folder, bool Proxied = false) {
    char work[] = "/tmp/decide_bench-rsync-XXXXXX";
    if (::mkdtemp(work) == nullptr) return -1;
    const std::string target = std::string(work) + "/pulled";
    std::filesystem::create_directories(target);
    const double r = RsyncPull(work, Folder, target, Proxied);
    std::filesystem::remove_all(work);
    return r;
}

// The tree of the full sync on the server: Files files of 4 KiB in folders
// of 100.
void WriteFullSyncTree(DevServer& Server, int Files) {
    for (int i = 0; i < Files; ++i) {
        std::string bytes(4096, 'a' + static_cast<char>(i % 26));
        bytes.replace(0, 8, std::to_string(i));
        const std::string path = "Part" + std::to_string(i / 100) + "/f" + std::to_string(i);
        Server.WriteProjectFile("Docs", path, bytes);
        const timespec times[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ::utimensat(AT_FDCWD, (Server.ProjectFolder("Docs") + "/" + path).c_str(), times, 0);
    }
}

std::size_t FilesBelow(const std::string& Folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Folder, error))
        count += item.is_regular_file();
    return count;
}

int Occurrences(const std::string& Text, const std::string& What) {
    int n = 0;
    for (auto at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
    return n;
}

void FullSync(int Files) {
    DevServer server;
    TempDir client;
    server.AddProject("Docs");
    server.AddUser("anna", "secret", {"Docs"});
    WriteFullSyncTree(server, Files);
    server.Start();
    std::filesystem::create_directories(client.Path() + "/Docs");
    const std::string config = WriteClientConfig(
        client,
        {{"ServerAddress", server.Address()}, {"ServerListenPort", std::to_string(server.Port())},
         {"GlobalKey", EncryptedSecret(server.Configure().GlobalKey)}, {"LogLevel", "Info"}},
        {{"Docs", "anna", "secret"}});
    // Normal priority, as in the tests: on a shared machine idle priority
    // would measure the others' load rather than the synchronisation.
    ChildProcess program(ChildProcess::Built("vuskclient"),
                         {"--once", "--config", config, "--state-dir", client.Path(), "--temp-dir",
                          client.Path() + "/tmp", "--log-stderr"},
                         {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1", "ZELVANE_IDLE_PRIORITY=off"},
                         client.Path());
    int status = -1;
    const double t = WallSeconds([&] {
        if (program.Start()) status = program.Wait(std::chrono::hours(3));
    });
    const std::size_t arrived = FilesBelow(client.Path() + "/Docs");
    const int cycles = Occurrences(program.Stderr(), "Start scanning project 'Docs'");
    const double r = RsyncPullOf(server.ProjectFolder("Docs"));
    std::printf("first full sync, %d files of 4 KiB, vuskclient --once (exit status %d): %zu arrived "
                "in %d cycles, %.2f s, %.0f files/s; a minute between the cycles would have added "
                "%d min | rsync daemon pull %.2f s, %.0f files/s\n",
                Files, status, arrived, cycles, t, static_cast<double>(arrived) / t,
                cycles > 0 ? cycles - 1 : 0, r, r > 0 ? Files / r : 0.0);
}

// File i of the many-files case: 1 MiB, random bytes for even i, text for odd.
std::string LargeFile(int i) {
    std::string bytes;
    bytes.reserve(1 << 20);
    if (i % 2 == 0) {
        std::mt19937_64 bits(static_cast<std::uint64_t>(i) + 1);
        while (bytes.size() < (1u << 20)) {
            const std::uint64_t word = bits();
            bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
    } else {
        for (int line = 0; bytes.size() < (1u << 20); ++line)
            bytes += "file " + std::to_string(i) + ", line " + std::to_string(line) +
                     ": the quick brown fox jumps over the lazy dog\n";
    }
    bytes.resize(1 << 20);
    return bytes;
}

// Files that arrived in the client folder equal to the server's.
int ArrivedEqual(const SyncStand& Stand, int Files) {
    int equal = 0;
    for (int i = 0; i < Files; ++i) {
        const std::string relative = "/Big" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".bin";
        std::ifstream client(Stand.Folder(SyncStand::Side::Client) + relative, std::ios::binary);
        const std::string got(std::istreambuf_iterator<char>(client), {});
        if (got == LargeFile(i)) ++equal;
    }
    return equal;
}

struct ManyFigures {
    double Seconds = 0;
    int Cycles = 0;
    int Equal = 0;
    bool SlotsOpened = false;  // a slot's connection was asked for
    double Rsync = 0;
};

// One first sync of the many-files tree into an empty client folder, on the
// slots or with every file forced onto the project's connection; through
// the delay proxy (10 ms each way, 100 Mbit/s) when Proxied.
ManyFigures ManyFilesSync(int Files, bool Forced, bool Proxied = false, int Slots = 2) {
    Config.TransferSlots = Slots;
    SyncStand stand;
    for (int i = 0; i < Files; ++i)
        stand.Put(SyncStand::Side::Server, "Big" + std::to_string(i / 50) + "\\f" + std::to_string(i) + ".bin",
                  LargeFile(i), 1600000000 + i);
    std::unique_ptr<CProxyChild> proxy;
    if (Proxied) {
        proxy = std::make_unique<CProxyChild>(std::vector<int>{stand.Server().Port()});
        stand.ConnectThrough(proxy->Port(stand.Server().Port()));
    }
    CTransferRoute::ForceProjectConnection(Forced);
    ManyFigures f;
    f.Seconds = SyncUntilDone(stand, Files, f.Cycles);
    CTransferRoute::ForceProjectConnection(false);
    f.SlotsOpened = TransferFileData[0].pNetwork != nullptr || TransferFileData[1].pNetwork != nullptr;
    f.Equal = ArrivedEqual(stand, Files);
    if (!Forced) f.Rsync = RsyncPullOf(stand.Folder(SyncStand::Side::Server), Proxied);
    return f;
}

void ManyFiles(int Files) {
    const ManyFigures slots = ManyFilesSync(Files, false);
    const ManyFigures single = ManyFilesSync(Files, true);
    const auto line = [Files](const char* how, const ManyFigures& f) {
        std::printf("  %-34s %3d of %d equal in %d cycle(s), %6.2f s, %6.1f files/s (slots %s)\n",
                    how, f.Equal, Files, f.Cycles, f.Seconds, f.Equal / f.Seconds,
                    f.SlotsOpened ? "used" : "unused");
    };
    std::printf("first sync, %d files of 1 MiB (half random, half text):\n", Files);
    line("parallel transfer slots", slots);
    line("all on the project's connection", single);
    std::printf("  %-34s %6.2f s, %6.1f files/s\n", "rsync daemon pull", slots.Rsync,
                slots.Rsync > 0 ? Files / slots.Rsync : 0.0);
    const double speedup = single.Seconds / slots.Seconds;
    std::printf("slots %.2fx faster than the single connection (goal >= 1.5): %s\n", speedup,
                speedup >= 1.5 ? "yes" : "NO");
}

// The many-files case over a home link: the client and rsync both through
// the delay proxy.
void ManyFilesThroughProxy(int Files) {
    const ManyFigures slots = ManyFilesSync(Files, false, true);
    const ManyFigures four = ManyFilesSync(Files, false, true, 4);
    const ManyFigures single = ManyFilesSync(Files, true, true);
    std::printf("through the delay proxy (10 ms each way, 100 Mbit/s per direction), first sync, "
                "%d files of 1 MiB:\n", Files);
    const auto line = [Files](const char* how, const ManyFigures& f) {
        std::printf("  %-34s %3d of %d equal in %d cycle(s), %6.2f s, %6.1f files/s\n", how,
                    f.Equal, Files, f.Cycles, f.Seconds, f.Equal / f.Seconds);
    };
    line("two transfer slots", slots);
    line("four transfer slots", four);
    line("all on the project's connection", single);
    std::printf("  %-34s %6.2f s, %6.1f files/s\n", "rsync daemon pull", slots.Rsync,
                slots.Rsync > 0 ? Files / slots.Rsync : 0.0);
    const double two = single.Seconds / slots.Seconds;
    const double more = single.Seconds / four.Seconds;
    std::printf("through the proxy: two slots %.2fx (goal >= 1.8: %s), four slots %.2fx (goal >= 3: "
                "%s) faster than the single connection\n",
                two, two >= 1.8 ? "yes" : "NO", more, more >= 3 ? "yes" : "NO");
}

bool Decisions(int small, int large) {
    char dir[] = "/tmp/decide_bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;

    std::printf("decisions over client, server and both baselines, %d folders, all changed\n", DecisionScans::Folders);
    std::printf("%10s %10s %12s %12s %10s\n", "files", "load s", "decide s", "total s", "actions");
    const DecisionScans::Figures a = DecisionScans::Measure(dir, small);
    const DecisionScans::Figures b = DecisionScans::Measure(dir, large);
    for (const auto& [files, f] : {std::pair<int, DecisionScans::Figures>{small, a}, {large, b}})
        std::printf("%10d %10.3f %12.3f %12.3f %10ld\n", files, f.Load, f.Decide, f.Load + f.Decide,
                    f.Actions);
    const double ratio = (b.Load + b.Decide) / (a.Load + a.Decide);
    std::printf("ratio %dx files: %.1f (goal <= 15; linear 10, quadratic 100)\n", large / small, ratio);
    std::printf("%d files within 2 s: %s\n", large, b.Load + b.Decide <= 2.0 ? "yes" : "NO");
    for (const auto& [files, f] : {std::pair<int, DecisionScans::Figures>{small, a}, {large, b}})
        std::printf("yardstick: pass 1's lookups walking the client's scan from its first folder, "
                    "%d files: %.3f s (all indexed decisions and both passes: %.3f s)\n",
                    files, DecisionScans::WalkingLookups(dir, files), f.Decide);
    for (const char* name : {"client.xml", "server.xml", "client.old", "server.old"})
        ::unlink((std::string(dir) + "/" + name).c_str());
    ::rmdir(dir);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    // rsync runs at normal priority; slot threads at idle priority would get
    // no processor at all while others build on the machine. Set it to
    // anything else to measure them at idle priority.
    ::setenv("ZELVANE_IDLE_PRIORITY", "off", 0);
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int syncFiles = argc > 3 ? std::atoi(argv[3]) : 10000;
    const int largeFiles = argc > 4 ? std::atoi(argv[4]) : 200;
    const int proxyFiles = argc > 5 ? std::atoi(argv[5]) : 100;
    if (small > 0 && large > 0 && !Decisions(small, large)) return 1;
    if (syncFiles > 0) FullSync(syncFiles);
    if (largeFiles > 0) ManyFiles(largeFiles);
    if (proxyFiles > 0) ManyFilesThroughProxy(proxyFiles);
    return 0;
}
