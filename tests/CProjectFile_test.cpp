// Names from a scan become paths inside the project by one rule, and what
// stands at such a path is opened from the root one component at a time:
// a link or a file on the way, a pipe, a socket or a device in a file's
// place is "something else", never "absent", and never blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Client/CProjectFile.h"
#include "Common/Client/CScanName.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Found = CProjectFile::CFound;

// Checks splitting and both overloads of the folder check against one table, so the three cannot
// drift apart. Dots are refused as a whole component, not inside a name: x..y passes.
TEST(CScanName, OnlyPlainComponentsJoinedByBackslashesAreSafe) {
    struct Case {
        const char* Folder;
        bool Safe;
        // Empty for the root folder as well as for refused names, so the return value is what
        // tells them apart.
        std::vector<std::string> Parts;
    };
    const Case cases[] = {
        {"RootFolder", true, {}},
        {"Docs", true, {"Docs"}},
        {"Docs\\2024\\März", true, {"Docs", "2024", "März"}},
        {"a b\\.hidden\\x..y", true, {"a b", ".hidden", "x..y"}},
        {"", false, {}},
        {"..", false, {}},
        {"a\\..\\..", false, {}},
        {"a\\.\\b", false, {}},
        {"a\\\\b", false, {}},
        {"\\a", false, {}},
        {"a\\", false, {}},
        {"a/b", false, {}},  // "/" is no separator, and no name may hold it
        {"/etc", false, {}},
        {"a\nb", false, {}},
        {"a\x7f", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        // The leftover entry proves that Split empties its output, even when it refuses the name.
        std::vector<std::string> parts{"stale"};
        EXPECT_EQ(CScanName::Split(c.Folder, parts), c.Safe);
        EXPECT_EQ(parts, c.Parts);
        EXPECT_EQ(CScanName::IsSafeFolderName(std::string(c.Folder)), c.Safe);
        EXPECT_EQ(CScanName::IsSafeFolderName(CString::FromUtf8(c.Folder)), c.Safe);
    }
    for (const char* name : {"f.txt", "~lock", "..x", "Ä ö"})
        EXPECT_TRUE(CScanName::IsSafeFileName(std::string(name))) << name;
    // A file name is a single component, so the backslash that separates folders is refused here.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "..\\x", "tab\t"})
        EXPECT_FALSE(CScanName::IsSafeFileName(std::string(name))) << name;
}

// Either part can spoil the path: an unsafe folder or an unsafe file gives an empty string, which
// a caller must test for before using it.
TEST(CScanName, PathsBelowTheRoot) {
    struct Case {
        const char* Folder;
        const char* File;
        const char* Path;  // empty: refused
    };
    const Case cases[] = {
        {"RootFolder", "f.txt", "/p/f.txt"},
        {"Docs\\2024", "f.txt", "/p/Docs/2024/f.txt"},
        {"Docs\\..", "f.txt", ""},
        {"Docs", "a/b", ""},
        {"a/b", "f.txt", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CScanName::LocalPath("/p", CString::FromUtf8(c.Folder), CString::FromUtf8(c.File)),
                  c.Path)
            << c.Folder << " " << c.File;
    EXPECT_EQ(CScanName::JoinedPath("/p", "RootFolder"), "/p");
    // Backslashes are turned into slashes in the folder part alone; in the root they are ordinary
    // characters of a Linux name.
    EXPECT_EQ(CScanName::JoinedPath("/p\\q", "a\\b"), "/p\\q/a/b");  // the root stays as given
}

// Builds a project folder with a second folder beside it. The links inside the project lead there,
// so following one would reach the other f.txt and be noticed.
class ProjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.WriteFile("root/A/f.txt", "inside");
        Dir.WriteFile("root/plain", "a file where a folder should be");
        Dir.WriteFile("outside/f.txt", "secret");
        fs::create_directories(Root() + "/A/sub");
        fs::create_directory_symlink(Dir.Path() + "/outside", Root() + "/L");
        fs::create_symlink(Dir.Path() + "/outside/f.txt", Root() + "/A/link.txt");
        // Opening a pipe for reading normally waits for a writer. None exists here, so an open
        // that could block would hang the test.
        ASSERT_EQ(::mkfifo((Root() + "/A/pipe").c_str(), 0600), 0);
        Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Root() + "/A/socket";
        // The path must be shorter than the field, as strcpy also writes the terminating zero and
        // checks nothing itself.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        // Binding is what creates the socket's entry in the folder; nobody needs to listen on it.
        ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Also runs when SetUp stopped early; the descriptor may then still be -1, and close merely
    // fails.
    void TearDown() override { ::close(Listener); }
    std::string Root() const { return Dir.Path() + "/root"; }

    TempDir Dir;
    int Listener = -1;
};

struct Case {
    const char* Folder;
    const char* File;
    Found Expected;
    int Error;  // errno kept for Other
};

// Shared by the tests for Open and Look, which must agree on every row. A link in a folder's place
// gives ENOTDIR, a link in the file's place ELOOP. A folder or a pipe can be opened and is turned
// down by its type, hence no error number. Refused names never reach the file system.
const Case Cases[] = {
    {"A", "f.txt", Found::File, 0},
    {"A", "missing", Found::Absent, ENOENT},
    {"B\\C", "f.txt", Found::Absent, ENOENT},  // the folder is missing
    {"L", "f.txt", Found::Other, ENOTDIR},     // a folder swapped for a link
    {"plain", "f.txt", Found::Other, ENOTDIR},
    {"A", "link.txt", Found::Other, ELOOP},
    {"A", "sub", Found::Other, 0},  // a folder where the file was
    {"A", "pipe", Found::Other, 0},
    {"..", "f.txt", Found::Refused, 0},
    {"A", "..\\f.txt", Found::Refused, 0},
};

TEST_F(ProjectFile, OpenTellsAbsentFromWhatStandsThere) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::string(c.Folder) + " / " + c.File);
        CProjectFile file;
        EXPECT_EQ(file.Open(Root(), c.Folder, c.File), c.Expected);
        // For a file or a refused name the error number is not part of what is checked.
        if (c.Expected == Found::Other || c.Expected == Found::Absent) {
            EXPECT_EQ(file.Error(), c.Error);
        }
        // A descriptor is held exactly when a regular file was found.
        EXPECT_EQ(file.Fd() >= 0, c.Expected == Found::File);
    }
    CProjectFile file;
    ASSERT_EQ(file.Open(Root(), "A", "f.txt"), Found::File);
    // Zero-filled and longer than the 6 bytes read, so the text is terminated for the comparison.
    char bytes[16] = {};
    EXPECT_EQ(::pread(file.Fd(), bytes, sizeof bytes, 0), 6);
    EXPECT_STREQ(bytes, "inside");
    EXPECT_EQ(file.Status().st_size, 6);
    // A socket cannot be opened at all: still something, never absent.
    EXPECT_EQ(file.Open(Root(), "A", "socket"), Found::Other);
    // ENXIO is what Linux reports for opening a socket by its path.
    EXPECT_EQ(file.Error(), ENXIO);
    // The same object held f.txt open a moment ago; a new Open lets go of it even when it finds no
    // file.
    EXPECT_EQ(file.Fd(), -1);
}

// Look must reach the same verdicts as Open while holding no descriptor, and it still fills in the
// status, which lets a caller tell a socket from other entries.
TEST_F(ProjectFile, LookSeesTheSameWithoutOpening) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::string(c.Folder) + " / " + c.File);
        CProjectFile file;
        EXPECT_EQ(file.Look(Root(), c.Folder, c.File), c.Expected);
        EXPECT_EQ(file.Fd(), -1);
    }
    CProjectFile file;
    EXPECT_EQ(file.Look(Root(), "A", "socket"), Found::Other);
    EXPECT_TRUE(S_ISSOCK(file.Status().st_mode));
}

// The error is ENOENT, as for a missing file, but the verdict differs: if a root that is not there
// counted as absence, all files of the project would look deleted.
TEST_F(ProjectFile, AMissingRootIsNeverAnAbsentFile) {
    CProjectFile file;
    EXPECT_EQ(file.Open(Dir.Path() + "/unmounted", "A", "f.txt"), Found::Other);
    EXPECT_EQ(file.Error(), ENOENT);
    EXPECT_EQ(file.Look(Dir.Path() + "/unmounted", "RootFolder", "f.txt"), Found::Other);
}

TEST_F(ProjectFile, ADeviceInAFilesPlaceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string device = Root() + "/A/null";
    // Major 1, minor 3 is the null device on Linux: it opens without trouble, so its type has to
    // be what rules it out.
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    CProjectFile file;
    EXPECT_EQ(file.Open(Root(), "A", "null"), Found::Other);
    EXPECT_EQ(file.Fd(), -1);
}

TEST_F(ProjectFile, OpenFolderMakesMissingFoldersOnlyWhenAsked) {
    const std::vector<std::string> parts{"A", "new", "deeper"};
    // Cleared so that the value checked next can only come from the call.
    errno = 0;
    EXPECT_EQ(CProjectFile::OpenFolder(Root(), parts, parts.size()), -1);
    EXPECT_EQ(errno, ENOENT);
    std::vector<std::string> made;
    // The callback receives the open parent folder and one name, so a folder is made relative to
    // what has already been walked and not through a path resolved anew. It reports success, and
    // the walk continues into the new folder.
    const int fd = CProjectFile::OpenFolder(Root(), parts, parts.size(),
                                            [&](int Parent, const char* Name) {
                                                made.push_back(Name);
                                                return ::mkdirat(Parent, Name, 0700) == 0;
                                            });
    EXPECT_GE(fd, 0);
    ::close(fd);
    // A already exists, so the callback is asked just for the two missing folders, outermost
    // first.
    EXPECT_EQ(made, (std::vector<std::string>{"new", "deeper"}));
    // Never through a link, even when asked to make what is missing.
    const std::vector<std::string> through{"L", "new"};
    // The callback claims success without making anything; the walk still ends at the link L with
    // ENOTDIR, and nothing appears in the folder behind it.
    EXPECT_EQ(CProjectFile::OpenFolder(Root(), through, through.size(),
                                       [](int, const char*) { return true; }),
              -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(fs::exists(Dir.Path() + "/outside/new"));
}

}  // namespace
