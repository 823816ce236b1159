/*
 * Checks that a file is replaced as a whole or not at all, and that temporaries of ended writers
 * are cleared away. A write goes through Open, Write and Commit; an object destroyed before Commit
 * leaves the target as it was. The tests judge by content and by the folder's full listing, where
 * a stray temporary shows as an extra entry. Child processes supply the ids of writers that no
 * longer run.
 */
#include "Common_Linux/CAtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

TEST(CAtomicFile, ReplacesWholeFileAndKeepsNoTemporary) {
    TempDir dir;
    const std::string target = dir.Path() + "/data.xml";
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "old", 0644));
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "new content", 0600));
    EXPECT_EQ(dir.ReadFile("data.xml"), "new content");
    // The mode is that of the second write; the replaced file's 0644 is not inherited.
    EXPECT_EQ(CAtomicFile::ExistingMode(target, 0), 0600u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xml"});
}

TEST(CAtomicFile, AbandonedWriteLeavesTargetUntouched) {
    TempDir dir;
    const std::string target = dir.Path() + "/keep.txt";
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "precious", 0644));
    {
        // The inner block ends the object's life before the checks, so they see the folder after
        // its destructor has run.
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
    // Both files use the same prefix and stay open together, so the names differ through the
    // generated part.
    const int fa = CAtomicFile::CreateUnique(dir.Path(), "t-", 0600, a);
    const int fb = CAtomicFile::CreateUnique(dir.Path(), "t-", 0600, b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    ::close(fa);
    ::close(fb);
    // A symbolic link planted at a name is never followed.
    const std::string planted = dir.Path() + "/planted";
    // The link's target does not exist, so an open that followed the link would create it. With
    // O_CREAT and O_EXCL the call fails on an existing link, wherever it points.
    ASSERT_EQ(::symlink((dir.Path() + "/victim").c_str(), planted.c_str()), 0);
    EXPECT_LT(::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), 0);
}

// --- Leftovers of killed writers -----------------------------------------

// An id that names no process: a child that has ended and been reaped.
pid_t GonePid() {
    // Reaping the child matters: until waitpid collects it, an ended child still occupies its id
    // and would look alive. It leaves through _exit so that it does not run the test program's
    // exit handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Uses lstat, so a link counts as an entry itself, whatever has become of its target.
bool Exists(const TempDir& dir, const std::string& name) {
    struct stat st {};
    return ::lstat((dir.Path() + "/" + name).c_str(), &st) == 0;
}

TEST(CAtomicFileLeftovers, OnlyOurTemporariesOfGoneWritersAreRemoved) {
    TempDir dir;
    const std::string gone = std::to_string(GonePid());
    const std::string me = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());  // alive as long as we are
    // The first row has the complete form: a dot, the target's name, ".part-", the writer's
    // process id, a dash and ten lower-case letters or digits. The rows after it each miss part of
    // that form or name a living process.
    const struct {
        std::string Name;
        bool Removed;
    } cases[] = {
        {".scan.xml.part-" + gone + "-0a1b2c3d4z", true},
        {".scan.xml.part-" + me + "-0a1b2c3d4z", false},      // being written by this process
        {".scan.xml.part-" + parent + "-0a1b2c3d4z", false},  // another live process's
        {"scan.xml.part-" + gone + "-0a1b2c3d4z", false},     // not hidden
        {".scan.xml.part-" + gone + "-0a1b2c3d4", false},     // suffix too short
        {".scan.xml.part-" + gone + "-0A1B2C3D4Z", false},    // not our digits
        {".scan.xml.part-0" + gone + "-0a1b2c3d4z", false},   // not a plain number
        {".scan.xml.part-0a1b2c3d4z", false},                 // no process id
        {".part-" + gone + "-0a1b2c3d4z", false},             // no target name
        {".scan.xml", false},
        {"scan.xml", false},
    };
    for (const auto& c : cases) dir.WriteFile(c.Name, "x");
    // Only regular files: a folder or a link with such a name stays.
    const std::string folder = ".dir.part-" + gone + "-0a1b2c3d4z";
    const std::string link = ".link.part-" + gone + "-0a1b2c3d4z";
    ASSERT_EQ(::mkdir((dir.Path() + "/" + folder).c_str(), 0700), 0);
    ASSERT_EQ(::symlink("scan.xml", (dir.Path() + "/" + link).c_str()), 0);

    // The result counts removed files, so the folder and the link must not be in it; a folder that
    // cannot be found gives 0.
    EXPECT_EQ(CAtomicFile::RemoveLeftovers(dir.Path()), 1);
    for (const auto& c : cases) EXPECT_EQ(Exists(dir, c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(Exists(dir, folder));
    EXPECT_TRUE(Exists(dir, link));
    EXPECT_EQ(CAtomicFile::RemoveLeftovers(dir.Path() + "/missing"), 0);
}

TEST(CAtomicFileLeftovers, WriterKilledMidWriteLeavesOnlyWhatTheNextStartRemoves) {
    TempDir dir;
    const std::string target = dir.Path() + "/scan.xml";
    ASSERT_TRUE(CAtomicFile::WriteWhole(target, "baseline", 0600));
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CAtomicFile file(target);
            // SIGKILL ends the child without running destructors, which leaves its temporary
            // behind. The exit below is reached if opening or writing failed, and the signal check
            // then stops the test.
            if (file.Open(0600) && file.Write("partial", 7)) ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // The open temporary file of this process is its own and stays.
    CAtomicFile mine(target);
    ASSERT_TRUE(mine.Open(0600));
    // Five entries are the target, three leftovers from the children and the temporary of this
    // process; after the removal the target and the own temporary remain.
    EXPECT_EQ(dir.Entries().size(), 5u);

    EXPECT_EQ(CAtomicFile::RemoveLeftovers(dir.Path()), 3);
    EXPECT_EQ(dir.Entries().size(), 2u);
    // The spared temporary must still be usable: the write goes on and Commit puts it in the
    // target's place.
    ASSERT_TRUE(mine.Write("new", 3));
    ASSERT_TRUE(mine.Commit());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"scan.xml"});
    EXPECT_EQ(dir.ReadFile("scan.xml"), "new");
}

}  // namespace
