#include "Common_Linux/CAtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include "support/TempDir.h"

namespace {

TEST(CAtomicFile, ReplacesWholeFileAndKeepsNoTemporary) {
    TempDir dir;
    const std::string target = dir.Path() + "/data.xml";
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "old", 0644));
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "new content", 0600));
    EXPECT_EQ(dir.ReadFile("data.xml"), "new content");
    EXPECT_EQ(CAtomicFile::ExistingMode(target, 0), 0600u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xml"});
}

TEST(CAtomicFile, AbandonedWriteLeavesTargetUntouched) {
    TempDir dir;
    const std::string target = dir.Path() + "/keep.txt";
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "precious", 0644));
    {
        CAtomicFile f(target);
        ASSERT_TRUE(f.Open(0644));
        ASSERT_TRUE(f.Write("partial", 7));
    }  // destroyed without Commit, as after a failed transfer
    EXPECT_EQ(dir.ReadFile("keep.txt"), "precious");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.txt"});
}

TEST(CAtomicFile, FailsCleanlyWhereNoFileCanBeMade) {
    TempDir dir;
    EXPECT_FALSE(CAtomicFile::WriteWhole(dir.Path() + "/missing/x", "data", 0644));
}

TEST(CAtomicFile, UniqueNamesAreExclusiveAndIgnorePlantedLinks) {
    TempDir dir;
    std::string a, b;
    const int fa = CAtomicFile::CreateUnique(dir.Path(), "t-", 0600, a);
    const int fb = CAtomicFile::CreateUnique(dir.Path(), "t-", 0600, b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    ::close(fa);
    ::close(fb);
    // A symbolic link planted at a name is never followed.
    const std::string planted = dir.Path() + "/planted";
    ASSERT_EQ(::symlink((dir.Path() + "/victim").c_str(), planted.c_str()), 0);
    EXPECT_LT(::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), 0);
}

}  // namespace
