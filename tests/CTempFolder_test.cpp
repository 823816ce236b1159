// The private folder of transfer files: made private, refused when it is
// not the process's own, emptied without following links.
#include "Common_Linux/CTempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be read
// gives 0, which matches none of the modes expected below.
mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(CTempFolder, CreatesAPrivateFolderWithItsParents) {
    TempDir dir;
    const std::string path = dir.Path() + "/var/lib/tmp";
    std::string error;
    ASSERT_TRUE(CTempFolder::Prepare(path, error)) << error;
    EXPECT_EQ(ModeOf(path), 0700u);
    // Only the last component is private; a parent created on the way stays open for others to
    // traverse.
    EXPECT_EQ(ModeOf(dir.Path() + "/var"), 0755u);
}

TEST(CTempFolder, EmptiesAnEarlierRunsLeftoversWithoutFollowingLinks) {
    TempDir dir;
    const std::string path = dir.Path() + "/tmp";
    dir.WriteFile("tmp/1_123.zip", "partial");
    dir.WriteFile("tmp/sub/deeper/file", "x");
    dir.WriteFile("outside/keep", "keep");
    // The empty folder afterwards shows that the link itself was removed, and the surviving
    // outside/keep that its target was not entered.
    fs::create_directory_symlink(dir.Path() + "/outside", path + "/link");
    // Widens the existing folder first, so the 0700 expected below must come from Prepare
    // tightening it, not from its creation.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    std::string error;
    ASSERT_TRUE(CTempFolder::Prepare(path, error)) << error;
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(ModeOf(path), 0700u);
    EXPECT_EQ(dir.ReadFile("outside/keep"), "keep");
}

TEST(CTempFolder, RefusesWhatIsNotItsOwnFolder) {
    TempDir dir;
    dir.WriteFile("file", "x");
    fs::create_directories(dir.Path() + "/real");
    fs::create_directory_symlink(dir.Path() + "/real", dir.Path() + "/link");
    // A regular file, a link to an otherwise usable folder and a path that is not absolute; each
    // error must quote the path.
    for (const std::string& path : {dir.Path() + "/file", dir.Path() + "/link", std::string("relative")}) {
        std::string error;
        EXPECT_FALSE(CTempFolder::Prepare(path, error)) << path;
        EXPECT_NE(error.find("temporary folder '" + path + "'"), std::string::npos) << error;
    }
    if (::geteuid() != 0) return;  // only root can hand a folder to another account
    const std::string foreign = dir.Path() + "/foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    std::string error;
    EXPECT_FALSE(CTempFolder::Prepare(foreign, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST(CTempFolder, CreateFileReplacesALinkInsteadOfFollowingIt) {
    TempDir dir;
    dir.WriteFile("victim", "keep");
    // Opening through this link would overwrite victim, so the name has to be freed before the new
    // file is created.
    ASSERT_EQ(::symlink((dir.Path() + "/victim").c_str(), (dir.Path() + "/t.zip").c_str()), 0);
    const int fd = CTempFolder::CreateFile(dir.Path() + "/t.zip");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(dir.ReadFile("victim"), "keep");
    EXPECT_EQ(dir.ReadFile("t.zip"), "new");
    // As ModeOf does not follow links, 0600 also shows that t.zip is now a file of its own.
    EXPECT_EQ(ModeOf(dir.Path() + "/t.zip"), 0600u);
}

}  // namespace
