// Project scan against find(1) on the same trees, warm cache, best of three:
//   many folders: 100,000 files in 1,000 folders (goal: at most 1.4 x find)
//   one folder:    20,000 files in a single folder (goal: at most 1.4 x find)
// and the peak memory of scans of one chain of nested folders, 5,000 to
// 20,000 levels deep, each in a process of its own: memory linear in the
// depth doubles from 10,000 to 20,000 levels (quadratic would give 4x).
// find lists the same names, sizes and times the scan needs, so the ratio
// shows what the scan adds on top of walking the tree. Wall time is the
// figure the goals speak of; CPU time is printed beside it because it is
// steadier on a busy machine (find's includes its shell). The scan also
// opens every file once, to know it can be read; what that open costs on
// its own (a walk that opens and closes every file) is printed too.
//
// scan_bench [--keep] [--scan ROOT]: --scan scans ROOT once and prints the
// path of the scan result, which --keep leaves in place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Common/CLanguage.h"
#include "Common/Client/CProjectScanner.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "support/DeepTree.h"

namespace {

constexpr int Repeats = 3;

struct Timing {
    double Wall = 1e9;  // seconds
    double Cpu = 1e9;   // user + system seconds
};

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Best of three; who says whose CPU time counts (this process or children).
Timing Best(const std::function<bool()>& run, int who) {
    Timing best;
    for (int i = 0; i < Repeats; ++i) {
        const double cpu = CpuSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        if (!run()) {
            std::fprintf(stderr, "run failed\n");
            std::exit(1);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best.Wall = std::min(best.Wall, took.count());
        best.Cpu = std::min(best.Cpu, CpuSeconds(who) - cpu);
    }
    return best;
}

void MakeFiles(const std::string& folder, int count) {
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/document-" + std::to_string(i) + ".txt";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) {
            std::perror(path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

bool ScanOnce(CProject& project, const std::string& root) {
    project.Rootpath = CString::FromUtf8(root);
    CProjectScanner scanner(nullptr, &project);
    return scanner.ScanProject();
}

bool FindOnce(const std::string& root) {
    const std::string command = "find '" + root + "' -type f -printf '%T@ %s %p\\n' > /dev/null";
    return std::system(command.c_str()) == 0;
}

// Opens and closes every regular file below the folder Fd (which it
// closes), as the scan's readability check does.
bool OpenEveryFile(int Fd) {
    DIR* folder = ::fdopendir(Fd);
    if (!folder) return false;
    bool ok = true;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const int at = ::dirfd(folder);
        if (entry->d_type == DT_REG) {
            const int file = ::openat(at, name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            ok = ok && file >= 0;
            if (file >= 0) ::close(file);
        } else if (entry->d_type == DT_DIR && name != "." && name != "..") {
            const int sub = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = ok && sub >= 0 && OpenEveryFile(sub);
        }
    }
    ::closedir(folder);
    return ok;
}

bool OpenCheckOnce(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && OpenEveryFile(fd);
}

void Compare(const char* title, CProject& project, const std::string& root, double goal) {
    ScanOnce(project, root);  // warm the cache
    FindOnce(root);
    const Timing scan = Best([&] { return ScanOnce(project, root); }, RUSAGE_SELF);
    const Timing find = Best([&] { return FindOnce(root); }, RUSAGE_CHILDREN);
    const Timing opens = Best([&] { return OpenCheckOnce(root); }, RUSAGE_SELF);
    std::printf(
        "%s\n  wall: scan %6.3f s  find %6.3f s  ratio %5.2f (goal <= %.1f)\n"
        "  cpu:  scan %6.3f s  find %6.3f s  ratio %5.2f\n"
        "  opening every file alone: wall %6.3f s  cpu %6.3f s\n",
        title, scan.Wall, find.Wall, scan.Wall / find.Wall, goal, scan.Cpu, find.Cpu,
        scan.Cpu / find.Cpu, opens.Wall, opens.Cpu);
}

// Peak resident memory (KiB) of a fresh process of this program that scans
// root once (--scan); -1 when the scan failed.
long ScanPeakKiB(const std::string& root) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execl("/proc/self/exe", "scan_bench", "--scan", root.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void DeepFolders(const std::string& base) {
    const std::string shallow = base + "/shallow";
    ::mkdir(shallow.c_str(), 0755);
    const long baseline = ScanPeakKiB(shallow);
    std::printf("nested folders, peak memory of the scan above a one-folder scan (%ld KiB)\n",
                baseline);
    long previous = 0;
    for (int depth : {5000, 10000, 20000}) {
        const std::string parent = base + "/deep-" + std::to_string(depth);
        ::mkdir(parent.c_str(), 0755);
        const DeepTree tree(parent, depth, "bottom.txt", 1700000000);
        const long peak = tree.Ok() ? ScanPeakKiB(parent) : -1;
        if (peak < 0) {
            std::printf("  %6d levels: scan FAILED\n", depth);
            continue;
        }
        const long above = peak - baseline;
        std::printf("  %6d levels: %7ld KiB", depth, above);
        if (previous > 0) std::printf("  x%.2f for twice the depth (linear 2, quadratic 4)",
                                      static_cast<double>(above) / static_cast<double>(previous));
        std::printf("\n");
        previous = above;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "en_US.UTF-8");
    Language.Load(Language_EN);
    bool keep = false;
    std::string scanRoot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        if (std::strcmp(argv[i], "--scan") == 0 && i + 1 < argc) scanRoot = argv[++i];
    }

    char pattern[] = "/tmp/zelvane-scan-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string base = pattern;
    Config.StateFolder = CString::FromUtf8(base);
    CProject project;
    project.Projectname = L"Bench";
    project.ProjectIndex = 1;
    project.Username = L"bench";

    if (!scanRoot.empty()) {
        const bool ok = ScanOnce(project, scanRoot);
        std::printf("%s %s\n", ok ? "written" : "failed",
                    (base + "/VUSK_Scanresult_1_Bench.xml").c_str());
        if (!keep) std::filesystem::remove_all(base);
        return ok ? 0 : 1;
    }

    std::printf("building trees in %s ...\n", base.c_str());
    const std::string many = base + "/many";
    ::mkdir(many.c_str(), 0755);
    for (int top = 0; top < 10; ++top) {
        const std::string parent = many + "/group-" + std::to_string(top);
        ::mkdir(parent.c_str(), 0755);
        for (int folder = 0; folder < 100; ++folder)
            MakeFiles(parent + "/folder-" + std::to_string(folder), 100);
    }
    const std::string single = base + "/single";
    MakeFiles(single, 20000);

    Compare("100,000 files in 1,000 folders", project, many, 1.4);
    Compare("20,000 files in one folder", project, single, 1.4);
    DeepFolders(base);
    if (!keep) std::filesystem::remove_all(base);
    return 0;
}
