// What a scan lists of entries it may not read, cannot carry or could not
// reach by recursion: permissions and ACLs as root and as an unprivileged
// user, pipes, devices, sockets and links, names that are not UTF-8, and a
// tree 20,000 levels deep.
#include "Common/Client/CProjectScanner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/DeepTree.h"
#include "support/ReferenceMd5.h"
#include "support/ScannerStand.h"

namespace {

// A listening-less Unix socket bound at Path.
bool MakeSocket(const std::string& Path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (Path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// Runs one scan in a child process that cannot bypass file permissions
// (a root test run drops to the unprivileged "nobody" ids first) and
// returns its result followed by the lines it logged. The fixture's log
// receiver is ended first: a child forked while another thread runs here
// inherits whatever lock that thread held (a thread still starting holds
// the sanitizer's allocator) and its own threads then wait on it forever.
std::vector<std::string> ScanWithoutPrivileges(CProject& project, const std::string& folder,
                                               QueueRecorder& parentLog) {
    parentLog.Take();
    int channel[2];
    if (::pipe(channel) != 0) return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            const bool told = ::write(channel[1], "skip\n", 5) == 5;
            ::_exit(told ? 0 : 2);
        }
        std::string report;
        {
            QueueRecorder log(folder, 8);
            CProjectScanner scanner(&log.Dialog, &project);
            report = scanner.ScanProject() ? "true\n" : "false\n";
            for (const auto& line : QueueRecorder::LogTexts(log.Take())) report += line + "\n";
        }
        const bool written = ::write(channel[1], report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(report.substr(start, end - start));
    return lines;
}

TEST_F(ScannerTest, WhatExistsButCannotBeReadFailsTheScan) {
    // The unprivileged child must reach the tree and write the result.
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(State().c_str(), 0777);
    File("Public/open.txt");
    File("Private/hidden.txt");
    File("secret.txt");
    File("~lock.txt");
    struct Case {
        const char* Locked;  // made unreadable for this case
        bool Success;
        std::string Named;  // the path the Error line names
    };
    const std::vector<Case> cases = {
        {"Private", false, Root() + "/Private"},
        {"secret.txt", false, Root() + "/secret.txt"},
        {"~lock.txt", true, ""},  // would not be listed anyway
    };
    for (const auto& c : cases) {
        const std::string locked = Root() + "/" + c.Locked;
        ::chmod(locked.c_str(), 0);
        const std::vector<std::string> report = ScanWithoutPrivileges(Project, Dir.Path(), Log);
        ::chmod(locked.c_str(), 0755);
        ASSERT_FALSE(report.empty()) << c.Locked;
        if (report[0] == "skip") GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(report[0], c.Success ? "true" : "false") << c.Locked;
        if (c.Success) {
            EXPECT_EQ(report.size(), 1u) << c.Locked;
            continue;
        }
        ASSERT_EQ(report.size(), 2u) << c.Locked;
        EXPECT_EQ(report[1], "Scan failed, Project 'Docs': '" + c.Named + "' (Permission denied)");
    }
}

// A POSIX access ACL as the kernel stores it: owner, one named user, group,
// mask and others, each with its permission bits (4 = read).
std::string AccessAcl(unsigned Owner, uid_t User, unsigned UserBits, unsigned Group,
                      unsigned Mask, unsigned Other) {
    std::string acl;
    auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // version
    const std::uint32_t all = 0xFFFFFFFFu;
    const std::uint32_t entries[][3] = {{0x01, Owner, all}, {0x02, UserBits, User},
                                        {0x04, Group, all}, {0x10, Mask, all}, {0x20, Other, all}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return acl;
}

// What is listed of an entry that is not a plain readable file, by a root
// scan and by an unprivileged one: pipes, sockets, devices and links are
// left out without a word; a regular file is listed when the scanning user
// may read it, whatever grants that (the owner's bits, the others' bits,
// an ACL entry, root's privilege), and fails the scan, named, when not.
TEST_F(ScannerTest, WhoMayReadAnEntryDecidesWhatIsListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another owner, a device";
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(State().c_str(), 0777);
    File("plain.txt");
    const std::string tricky = Root() + "/tricky";
    const uid_t nobody = 65534;
    auto file = [&](mode_t mode, uid_t owner, std::string acl = "") {
        return [=] {
            Dir.WriteFile("root/tricky", "secret");
            return ::chown(tricky.c_str(), owner, owner) == 0 &&
                   ::chmod(tricky.c_str(), mode) == 0 &&
                   (acl.empty() || ::setxattr(tricky.c_str(), "system.posix_acl_access",
                                              acl.data(), acl.size(), 0) == 0);
        };
    };
    enum Outcome { Listed, LeftOut, Fails };
    struct Case {
        const char* What;
        std::function<bool()> Make;
        Outcome AsRoot;
        Outcome AsNobody;
    };
    const std::vector<Case> cases = {
        {"root's, mode 000", file(0000, 0), Listed, Fails},
        {"root's, mode 600", file(0600, 0), Listed, Fails},
        {"root's, others may read", file(0604, 0), Listed, Listed},
        {"nobody's, mode 400", file(0400, nobody), Listed, Listed},
        {"nobody's, mode 200", file(0200, nobody), Listed, Fails},
        {"nobody's, mode 044", file(0044, nobody), Listed, Fails},  // owners get owners' bits
        {"an ACL denies nobody", file(0644, 0, AccessAcl(6, nobody, 0, 4, 4, 4)), Listed, Fails},
        {"an ACL grants nobody", file(0600, 0, AccessAcl(6, nobody, 4, 0, 4, 0)), Listed, Listed},
        {"a pipe", [&] { return ::mkfifo(tricky.c_str(), 0644) == 0; }, LeftOut, LeftOut},
        {"a device", [&] { return ::mknod(tricky.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         LeftOut, LeftOut},
        {"a socket", [&] { return MakeSocket(tricky); }, LeftOut, LeftOut},
        {"a link to a file", [&] { return ::symlink("plain.txt", tricky.c_str()) == 0; }, LeftOut,
         LeftOut},
    };
    auto listed = [&] {
        const std::vector<std::string> names = ReadScanResult(ResultPath()).FileNames(0);
        return std::find(names.begin(), names.end(), "tricky") != names.end() ? Listed : LeftOut;
    };
    for (const auto& c : cases) {
        ::unlink(tricky.c_str());
        if (!c.Make()) {
            ADD_FAILURE() << c.What << ": cannot be made here (" << std::strerror(errno) << ")";
            continue;
        }
        ::unlink(ResultPath().c_str());
        CProjectScanner scanner(nullptr, &Project);
        EXPECT_EQ(scanner.ScanProject() ? listed() : Fails, c.AsRoot) << c.What;

        ::unlink(ResultPath().c_str());
        const std::vector<std::string> report = ScanWithoutPrivileges(Project, Dir.Path(), Log);
        ASSERT_FALSE(report.empty()) << c.What;
        const Outcome asNobody = report[0] == "true" ? listed() : Fails;
        EXPECT_EQ(asNobody, c.AsNobody) << c.What;
        if (asNobody != Fails) continue;
        const std::string line = "Scan failed, Project 'Docs': '" + tricky + "' (Permission denied)";
        EXPECT_EQ(report, (std::vector<std::string>{"false", line})) << c.What;
    }
}

// The walk keeps its way on a stack of its own: a tree far deeper than any
// thread stack would take by recursion, whose paths are far beyond
// PATH_MAX, scans like any other.
TEST_F(ScannerTest, TwentyThousandLevelsAreScanned) {
    const DeepTree tree(Root(), 20000, "bottom.txt", ScanBaseTime);
    ASSERT_TRUE(tree.Ok());
    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{tree.Foldername()});
    ASSERT_EQ(result.FileNames(0), std::vector<std::string>{"bottom.txt"});
    const unsigned long long time = ScanBaseTime * 10000000ULL + 116444736000000000ULL;
    const std::string folderHash = ReferenceMd5(tree.HashedFoldername() + "bottom.txt" +
                                       std::to_string(time & 0xFFFFFFFFu) +
                                       std::to_string(time >> 32));
    EXPECT_EQ(result.Folders[0].Hash, folderHash);
    EXPECT_EQ(result.TotalHash, ReferenceMd5(folderHash));
    EXPECT_TRUE(LoggedLines().empty());
}

// Whether a strict XML 1.0 parser (Python's) accepts the file.
bool WellFormed(const std::string& path) {
    const std::string command =
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// A name the file cannot carry, or one whose backslash the other side would
// read as a folder, is left out with one Warning line naming its bytes; the
// file stays well-formed and the scan succeeds.
TEST_F(ScannerTest, NamesTheFileCannotCarryAreLeftOutWithAWarningEach) {
    File("ok.txt");
    File("caf\xC3\xA9.txt");  // U+00E9, just above the C1 range
    struct Case {
        std::string Name;     // created below the root
        std::string Escaped;  // as the Warning names it
    };
    const std::vector<Case> cases = {
        {"bell\x07.txt", "bell\\x07.txt"},
        {"cr\r.txt", "cr\\x0d.txt"},
        {"P\xFF-private", "P\\xff-private"},
        {"nonchar\xEF\xBF\xBE.txt", "nonchar\xEF\xBF\xBE.txt"},  // U+FFFE
        {"esc\x1b[2J/inside.txt", "esc\\x1b[2J"},                // a folder, left out whole
        {"bad\xFE/inside.txt", "bad\\xfe"},
        {"tab\tname.txt", "tab\\x09name.txt"},
        {"nl\nname.txt", "nl\\x0aname.txt"},
        {"del\x7F.txt", "del\\x7f.txt"},
        {"c1\xC2\x85.txt", "c1\\xc2\\x85.txt"},                 // U+0085
        {"back\\slash.txt", "back\\slash.txt"},
        {"Sub\\folder/inside.txt", "Sub\\folder"},
    };
    for (const auto& c : cases) File(c.Name);
    File("~\xFF.tmp");  // starts with "~": left out by rule, without a word

    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{"RootFolder"});
    EXPECT_EQ(result.FileNames(0), (std::vector<std::string>{"caf\xC3\xA9.txt", "ok.txt"}));
    EXPECT_TRUE(WellFormed(ResultPath()));

    std::vector<std::string> lines = LoggedLines();
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back("Project 'Docs': name left out of the scan, it is not UTF-8 or holds a "
                           "backslash or a control character: '" + Root() + "/" + c.Escaped + "'");
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

}  // namespace
