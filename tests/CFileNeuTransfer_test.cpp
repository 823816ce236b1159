// Copying, moving and renaming files: whole replacement or nothing, links
// never written through, full discs and other file systems.
#include "Common_Linux/CFileNeu.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/DiscLimit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

CString Text(const std::string& utf8) { return CString::FromUtf8(utf8); }

// Uses lstat, so a link is reported as a link and the S_ISREG checks fail if one is left in place.
// If the call fails, the zeroed struct comes back, whose mode is not that of a regular file
// either.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// --- Copy and move -----------------------------------------------------------

class CFileNeuTransfer : public ::testing::Test {
protected:
    CString At(const std::string& name) const { return Text(Dir.Path() + "/" + name); }
    std::string Read(const std::string& name) const { return Dir.ReadFile(name); }

    // Both members are new for each test, so a comparison of Entries() with the full expected list
    // also shows a temporary file left behind.
    TempDir Dir;
    CFileNeu File;
};

TEST_F(CFileNeuTransfer, CopyReplacesTheTargetWhole) {
    Dir.WriteFile("src", "new content");
    // The old text has 27 characters and the new one 11, so writing over it without truncating
    // would leave 16 old characters at the end.
    Dir.WriteFile("dst", "old content that was longer");
    EXPECT_TRUE(File.CopyFile(At("src"), At("dst"), true));
    EXPECT_EQ(Read("dst"), "new content");
    EXPECT_TRUE(File.Copy(At("src"), At("fresh"), true));
    EXPECT_EQ(Read("fresh"), "new content");
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"dst", "fresh", "src"}));
}

TEST_F(CFileNeuTransfer, CopyWithoutOverwriteKeepsAnExistingTarget) {
    Dir.WriteFile("src", "new");
    Dir.WriteFile("dst", "old");
    EXPECT_FALSE(File.CopyFile(At("src"), At("dst"), false));
    EXPECT_EQ(Read("dst"), "old");
    // The same flag must not get in the way when the target does not exist yet.
    EXPECT_TRUE(File.CopyFile(At("src"), At("other"), false));
    EXPECT_EQ(Read("other"), "new");
}

TEST_F(CFileNeuTransfer, FailedCopyLeavesTargetAndNoLeftovers) {
    Dir.WriteFile("dst", "precious");
    Dir.WriteFile("folder/x", "");
    ::mkfifo((Dir.Path() + "/fifo").c_str(), 0600);
    // Each source fails in its own way: one cannot be opened, one is a folder, and the pipe has no
    // writer, so an ordinary blocking open for reading would hang the test.
    for (const char* source : {"missing", "folder", "fifo"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(File.CopyFile(At(source), At("dst"), true));
        EXPECT_FALSE(File.CopyOwnFile(At(source), At("dst"), 0600));  // the baseline copy
        // A bare rename() of the pipe onto dst would succeed and replace the content, so Move has
        // to look at the kind of source first.
        EXPECT_FALSE(File.Move(At(source), At("dst")));
        EXPECT_EQ(Read("dst"), "precious");
    }
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"dst", "fifo", "folder"}));
}

TEST_F(CFileNeuTransfer, CopyNeverWritesThroughALinkAtTheTarget) {
    Dir.WriteFile("src", "payload");
    Dir.WriteFile("victim", "untouched");
    fs::create_symlink(Dir.Path() + "/victim", Dir.Path() + "/dst");
    // Opening this link for writing with creation would make the file "nowhere", which is why its
    // absence is checked below.
    fs::create_symlink(Dir.Path() + "/nowhere", Dir.Path() + "/dangling");
    EXPECT_TRUE(File.CopyFile(At("src"), At("dst"), true));
    EXPECT_TRUE(File.CopyFile(At("src"), At("dangling"), true));
    EXPECT_EQ(Read("victim"), "untouched");
    EXPECT_FALSE(fs::exists(Dir.Path() + "/nowhere"));
    // The link itself has to be replaced by a regular file; reading dst alone could not tell the
    // two apart.
    EXPECT_TRUE(S_ISREG(StatOf(Dir.Path() + "/dst").st_mode));
    EXPECT_EQ(Read("dst"), "payload");
}

TEST_F(CFileNeuTransfer, NewFilesGetTheProcessDefaultPermissions) {
    Dir.WriteFile("src", "x");
    ::chmod((Dir.Path() + "/src").c_str(), 0600);
    Dir.WriteFile("moved", "y");
    ::chmod((Dir.Path() + "/moved").c_str(), 0600);
    // With umask 027 a new file gets 0666 & ~027 = 0640. Both sources have 0600, so the expected
    // mode cannot simply have been taken over from them, not even by the move. The mask belongs to
    // the whole process and is put back before the checks.
    const mode_t saved = ::umask(027);
    EXPECT_TRUE(File.CopyFile(At("src"), At("copy"), true));
    EXPECT_TRUE(File.Move(At("moved"), At("target")));
    ::umask(saved);
    EXPECT_EQ(StatOf(Dir.Path() + "/copy").st_mode & 0777, 0640u);
    EXPECT_EQ(StatOf(Dir.Path() + "/target").st_mode & 0777, 0640u);
}

TEST_F(CFileNeuTransfer, MoveReplacesTargetAndRemovesSource) {
    Dir.WriteFile("src", "received");
    Dir.WriteFile("dst", "old");
    EXPECT_TRUE(File.Move(At("src"), At("dst")));
    EXPECT_EQ(Read("dst"), "received");
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"dst"});
    // The backslash must act as a separator; otherwise the listing would show a name that contains
    // it.
    EXPECT_TRUE(File.Move(At("dst"), Text(Dir.Path() + "\\renamed")));
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"renamed"});
}

TEST_F(CFileNeuTransfer, MoveOfALinkCopiesWhatItPointsTo) {
    Dir.WriteFile("real", "content");
    fs::create_symlink(Dir.Path() + "/real", Dir.Path() + "/link");
    // A plain rename would carry the link over to dst. Instead the content is copied, the link is
    // removed and the file it points to stays.
    EXPECT_TRUE(File.Move(At("link"), At("dst")));
    EXPECT_EQ(Read("dst"), "content");
    EXPECT_TRUE(S_ISREG(StatOf(Dir.Path() + "/dst").st_mode));
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"dst", "real"}));
}

// A download installed while the disc fills up must leave the old file.
TEST_F(CFileNeuTransfer, FullDiscLeavesTargetAsItWas) {
    // 256 KiB is far above the limit of 4096 bytes, so the copy breaks off after it has begun.
    Dir.WriteFile("real", std::string(256 * 1024, 'n'));
    Dir.WriteFile("dst", "old version");
    fs::create_symlink(Dir.Path() + "/real", Dir.Path() + "/link");  // forces the copy
    {
        // The inner block ends the life of the limit before the results are read.
        DiscLimit limit(4096);
        EXPECT_FALSE(File.CopyFile(At("real"), At("dst"), true));
        EXPECT_FALSE(File.Move(At("link"), At("dst")));
    }
    EXPECT_EQ(Read("dst"), "old version");
    EXPECT_EQ(Dir.Entries(), (std::vector<std::string>{"dst", "link", "real"}));
}

TEST_F(CFileNeuTransfer, CloseReportsWritesThatDidNotReachTheDisc) {
    DiscLimit limit(4096);
    ASSERT_TRUE(File.Open(At("big"), CFile::modeWrite));
    const std::string block(64 * 1024, 'b');
    // The result is left unchecked on purpose: buffering can delay the failure, so only Close has
    // to report that the 64 KiB did not fit.
    File.Write(block.data(), static_cast<long>(block.size()));
    EXPECT_FALSE(File.Close());
}

// Across file systems a move copies; needs a second file system (tmpfs).
TEST_F(CFileNeuTransfer, MoveAcrossFileSystems) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/dev/shm/zelvane-test-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
    const std::string other = pattern;
    // On one file system a rename would do and the copy would not be exercised. GTEST_SKIP returns
    // at once, so the second folder is removed before it.
    if (StatOf(other).st_dev == StatOf(Dir.Path()).st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "same file system";
    }
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes the text
        // before Move reads it.
        std::ofstream(other + "/src") << "far away";
    }
    Dir.WriteFile("dst", "old");
    EXPECT_TRUE(File.Move(Text(other + "/src"), At("dst")));
    EXPECT_EQ(Read("dst"), "far away");
    EXPECT_FALSE(fs::exists(other + "/src"));
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"dst"});
    fs::remove_all(other);
}

TEST_F(CFileNeuTransfer, RenameReplacesAndReports) {
    Dir.WriteFile("a", "1");
    Dir.WriteFile("b", "2");
    EXPECT_TRUE(File.Rename(At("a"), At("b")));
    EXPECT_EQ(Read("b"), "1");
    // "a" went away with the first rename, so this one has no source.
    EXPECT_FALSE(File.Rename(At("a"), At("c")));
}

}  // namespace
