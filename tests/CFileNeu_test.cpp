/*
 * Runs a file class against real temporary folders: opening by flags, reading and writing bytes,
 * path queries, making and removing folders, and file times. An object carries one open stream,
 * which Open starts, SetBegin and SetEnd position and Close ends; calls that take a path work
 * beside it. Without an open stream, reads and writes report failure or nothing. Backslashes in
 * paths count as separators, and a path that cannot be turned into exact bytes is refused. Many
 * cases sit in tables, each run in a named trace.
 */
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

// Root passes over permission bits and may change owners, so tests that depend on either ask this
// first and skip.
bool IsRoot() { return ::geteuid() == 0; }

// Looks at the path itself without following a link; a failed call leaves all fields zero.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// --- The open file ---------------------------------------------------------

struct OpenCase {
    const char* name;
    unsigned int flags;
    const char* before;  // nullptr: no file
    bool opens;
    const char* after;  // after writing "XY" when open; nullptr: no file
};

TEST(CFileNeuOpen, FlagCombinations) {
    using F = CFile;
    // The rows differ in where writing starts. On "abc", read-write begins at the front and gives
    // "XYc", no-truncate begins at the end and gives "abcXY", and create or truncate empties the
    // file first and gives "XY". A refused combination must leave the file as it was, and
    // modeCreate alone grants no access.
    const OpenCase cases[] = {
        {"read missing", F::modeRead, nullptr, false, nullptr},
        {"read existing", F::modeRead, "abc", true, "abc"},
        {"write creates", F::modeWrite, nullptr, true, "XY"},
        {"write|create empties", F::modeWrite | F::modeCreate, "abc", true, "XY"},
        {"write|create|binary", F::modeWrite | F::modeCreate | F::typeBinary | F::shareDenyNone,
         "abc", true, "XY"},
        {"readwrite keeps content", F::modeReadWrite, "abc", true, "XYc"},
        {"readwrite missing", F::modeReadWrite, nullptr, false, nullptr},
        {"write|notruncate appends", F::modeWrite | F::modeNoTruncate, "abc", true, "abcXY"},
        {"write|notruncate creates", F::modeWrite | F::modeNoTruncate, nullptr, true, "XY"},
        {"readwrite|truncate", F::modeReadWrite | F::modeTruncate, "abc", true, "XY"},
        {"read|truncate is refused", F::modeRead | F::modeTruncate, "abc", false, "abc"},
        {"no access at all", F::modeCreate, nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Path() + "/f.txt";
        if (c.before) dir.WriteFile("f.txt", c.before);
        CFileNeu file;
        EXPECT_EQ(file.Open(Text(path), c.flags), c.opens);
        // Also called for the file opened for reading only, where "abc" must survive the attempt.
        if (c.opens) file.Write(CString(L"XY"));
        // Runs after a refused Open too, so closing must cope with no stream.
        file.Close();
        EXPECT_EQ(fs::exists(path), c.after != nullptr);
        // ReadFile is only asked for a file that should exist.
        if (c.after) {
            EXPECT_EQ(dir.ReadFile("f.txt"), c.after);
        }
    }
}

TEST(CFileNeuOpen, BackslashPathsAndNonAsciiNames) {
    TempDir dir;
    CFileNeu file;
    std::string windowsStyle = dir.Path() + "\\Grüße.txt";
    ASSERT_TRUE(file.Open(Text(windowsStyle), CFile::modeWrite));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"Grüße.txt"});
}

TEST(CFileNeuWrite, TextIsWrittenOneLowBytePerCharacter) {
    TempDir dir;
    const std::string path = dir.Path() + "/out";
    CFileNeu file;
    ASSERT_TRUE(file.Open(Text(path), CFile::modeWrite | CFile::modeCreate));
    // Writeln ends the line with a single \n and no carriage return.
    EXPECT_TRUE(file.Writeln(CString(L"abc")));
    // U+00FC goes out as the one byte FC, not as the UTF-8 pair C3 BC.
    EXPECT_TRUE(file.Write(CString(L"\u00fc")));
    // The length decides how much is written, so a zero byte does not end the data.
    EXPECT_TRUE(file.Write("\0\x01", 2));
    EXPECT_FALSE(file.Write("x", -1));
    EXPECT_TRUE(file.Close());
    // Seven bytes: four for "abc" and the line end, one for FC, then 00 and 01. The refused
    // negative length added none.
    EXPECT_EQ(dir.ReadFile("out"), std::string("abc\n\xFC\0\x01", 7));
}

TEST(CFileNeuWrite, NothingHappensWithoutAnOpenFile) {
    CFileNeu file;
    char buffer[8];
    EXPECT_FALSE(file.Write("abc", 3));
    EXPECT_FALSE(file.Writeln(CString(L"abc")));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(file.Read().IsEmpty());
    // Even the empty text, which any content would contain, is not found without a file.
    EXPECT_FALSE(file.FindInTextfile(CString(L"")));
    EXPECT_EQ(file.GetLength(), 0);
    // Closing with nothing open counts as success, so callers need not track whether Open worked.
    EXPECT_TRUE(file.Close());
}

TEST(CFileNeuRead, PiecesAndPositions) {
    TempDir dir;
    dir.WriteFile("data", "0123456789");
    CFileNeu file;
    ASSERT_TRUE(file.Open(Text(dir.Path() + "/data"), CFile::modeRead | CFile::typeBinary));
    EXPECT_EQ(file.GetLength(), 10);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Four of the ten bytes are gone, so a request for 16 returns the remaining 6, and the next
    // one returns 0 for the end of the file.
    EXPECT_EQ(file.Read(buffer, 16), 6u);
    EXPECT_EQ(file.Read(buffer, 16), 0u);
    // The position can be moved back even after a read has hit the end.
    file.SetBegin();
    EXPECT_EQ(file.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "01");
    file.SetEnd();
    EXPECT_EQ(file.Read(buffer, 16), 0u);
}

TEST(CFileNeuRead, WholeFileAsBytesWhereZeroEndsItsPiece) {
    TempDir dir;
    std::string first = std::string("ab\0cd", 5);
    // Padding to 4096 bytes puts the second part at the start of the next piece that Read()
    // fetches. The zero at index 2 ends the first piece after "ab", dropping "cd" and the padding;
    // the second piece yields C3 BC and "e" and ends before "f". A different piece size in Read()
    // would change the expected text.
    first.resize(4096, 'z');
    dir.WriteFile("data", first + "\xC3\xBC" + std::string("e\0f", 3));
    CFileNeu file;
    ASSERT_TRUE(file.Open(Text(dir.Path() + "/data"), CFile::modeRead));
    CString expected;
    expected = "ab\xC3\xBC" "e";  // bytes, not decoded UTF-8
    EXPECT_EQ(file.Read(), expected);
}

TEST(CFileNeuRead, FindInTextfileMatchesWithinOneLine) {
    struct Case {
        const wchar_t* text;
        bool found;
    };
    // The search sees one line at a time, so a text spanning a line break is not found although
    // the bytes are there. "gamma" stands on a last line without a line end.
    const Case cases[] = {
        {L"vuskclient", true}, {L"gamma", true}, {L"alpha\nbeta", false}, {L"delta", false}};
    TempDir dir;
    dir.WriteFile("rules", "alpha\nbeta :programname, isequal, \"vuskclient\"\ngamma");
    CFileNeu file;
    // Opened for both directions because the same stream is used for appending after the searches.
    ASSERT_TRUE(file.Open(Text(dir.Path() + "/rules"), CFile::modeReadWrite));
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.text).ToUtf8());
        EXPECT_EQ(file.FindInTextfile(CString(c.text)), c.found);
    }
    // The stream is still usable for appending afterwards.
    file.SetEnd();
    EXPECT_TRUE(file.Write(CString(L" more")));
    EXPECT_TRUE(file.Close());
    const std::string after = dir.ReadFile("rules");
    // The last ten characters are the old "gamma" followed directly by " more", so nothing was
    // overwritten and no line end was slipped in.
    EXPECT_EQ(after.substr(after.size() - 10), "gamma more");
}

TEST(CFileNeuRead, LengthOfOpenFileCountsWhatWasWritten) {
    TempDir dir;
    CFileNeu file;
    ASSERT_TRUE(file.Open(Text(dir.Path() + "/grow"), CFile::modeWrite));
    file.Write("12345", 5);
    // Asked before Close, so bytes still waiting in a buffer have to be counted as well.
    EXPECT_EQ(file.GetLength(), 5);
}

// --- Path queries ------------------------------------------------------------

TEST(CFileNeuPaths, ExistenceLengthAndRemoval) {
    TempDir dir;
    dir.WriteFile("file", "12345");
    fs::create_directory(dir.Path() + "/empty");
    struct Case {
        const char* name;
        bool exists, isFolder;
        long long length;
    };
    // -1 means that the length is not compared, as a folder's size depends on the file system. A
    // missing path has length 0.
    const Case cases[] = {
        {"file", true, false, 5}, {"empty", true, true, -1}, {"missing", false, false, 0}};
    CFileNeu file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CString path = Text(dir.Path() + "/" + c.name);
        EXPECT_EQ(file.Existiert(path), c.exists);
        EXPECT_EQ(file.PfadExistiert(path), c.isFolder);
        if (c.length >= 0) {
            EXPECT_EQ(file.GetLength(path), c.length);
        }
        // True means that nothing is left at the path: a file and an empty folder are deleted, and
        // a missing path counts as done.
        EXPECT_TRUE(file.Remove(path));
        EXPECT_FALSE(fs::exists(dir.Path() + "/" + c.name));
    }
}

TEST(CFileNeuPaths, RemoveOfFullFolderFails) {
    TempDir dir;
    dir.WriteFile("full/x", "1");
    CFileNeu file;
    // Remove does not descend; a folder with content needs RemoveDirectoryRecursive.
    EXPECT_FALSE(file.Remove(Text(dir.Path() + "/full")));
    EXPECT_TRUE(fs::exists(dir.Path() + "/full/x"));
}

TEST(CFileNeuPaths, UnreadableFileCountsAsMissing) {
    if (IsRoot()) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    dir.WriteFile("secret", "x");
    ::chmod((dir.Path() + "/secret").c_str(), 0);
    CFileNeu file;
    const CString path = Text(dir.Path() + "/secret");
    // Existiert answers whether the file can be read, not just whether the name is there.
    EXPECT_FALSE(file.Existiert(path));
    // What cannot be read counts as missing, and removing something missing succeeds. True
    // therefore comes back although the file is still on disc.
    EXPECT_TRUE(file.Remove(path));
    EXPECT_TRUE(fs::exists(dir.Path() + "/secret"));
}

TEST(CFileNeuPaths, ProbingLeavesTheOpenFileAlone) {
    TempDir dir;
    dir.WriteFile("other", "x");
    CFileNeu file;
    ASSERT_TRUE(file.Open(Text(dir.Path() + "/open"), CFile::modeWrite));
    // Queries share the object with the open stream and must neither close it nor move it to
    // another file.
    EXPECT_TRUE(file.Existiert(Text(dir.Path() + "/other")));
    EXPECT_TRUE(file.Writeln(CString(L"still open")));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(dir.ReadFile("open"), "still open\n");
}

TEST(CFileNeuPaths, PathsThatCannotBeGivenExactlyAreRefused) {
    TempDir dir;
    dir.WriteFile("keep/file", "precious");
    // A raw byte taken into a text (0xFC as a signed 8-bit value) has no
    // UTF-8 form; conversion would stop there and leave ".../keep".
    CString cut = Text(dir.Path() + "/keep");
    cut += '\xFC';
    // A character after the bad one makes sure that more than the last character would be lost by
    // a cut.
    cut += 'x';
    // The name alone has MaxPath characters, so with the folder in front the path is over the
    // limit.
    const CString tooLong = Text(dir.Path() + "/" + std::string(CFileNeu::MaxPath, 'n'));
    CFileNeu file;
    for (const CString& path : {cut, tooLong}) {
        EXPECT_FALSE(file.Open(path, CFile::modeWrite));
        EXPECT_FALSE(file.Existiert(path));
        EXPECT_FALSE(file.Remove(path));
        // This call answers with a number: 0 for failure, 1 for success. Had the path been
        // shortened to ".../keep", it would have deleted the folder and the file checked below.
        EXPECT_EQ(file.RemoveDirectoryRecursive(path), 0);
        EXPECT_FALSE(file.CopyFile(Text(dir.Path() + "/keep/file"), path, true));
        EXPECT_FALSE(file.EnsurePath(path, ::getuid(), ::getgid()));
    }
    EXPECT_EQ(dir.ReadFile("keep/file"), "precious");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep"});
}

TEST(CFileNeuPaths, FolderLevelUp) {
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
    };
    // The text before the last separator is returned, with backslashes turned into slashes. A
    // trailing slash is itself the last separator, so "/home/a/" only loses that slash. A
    // separator at index 0 or 1 gives an empty result, as for "/a" and "a/b", while in "ab/c" it
    // is at index 2 and "ab" is returned.
    const Case cases[] = {
        {L"/home/a/b", L"/home/a"}, {L"/home/a/", L"/home/a"},  {L"\\home\\a\\b", L"/home/a"},
        {L"/a", L""},               {L"a/b", L""},              {L"ab/c", L"ab"},
        {L"", L""},                 {L"noslash", L""},
    };
    CFileNeu file;
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.path).ToUtf8());
        EXPECT_EQ(file.FolderLevelUp(CString(c.path)), CString(c.parent));
    }
}

// --- Folders -----------------------------------------------------------------

TEST(CFileNeuFolders, EnsurePathCreatesTheWholeChain) {
    TempDir dir;
    CFileNeu file;
    const std::string deep = dir.Path() + "/x/y/z";
    EXPECT_TRUE(file.EnsurePath(Text(dir.Path() + "\\x\\y\\z"), ::getuid(), ::getgid()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(file.EnsurePath(Text(deep), ::getuid(), ::getgid()));  // already there
    dir.WriteFile("blocker", "");
    // A regular file in the middle of the chain cannot hold a folder, so the call fails.
    EXPECT_FALSE(file.EnsurePath(Text(dir.Path() + "/blocker/sub"), ::getuid(), ::getgid()));
}

TEST(CFileNeuFolders, EnsurePathHandsOnlyNewFoldersToTheOwner) {
    if (!IsRoot()) GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    // chown takes plain numbers, so no such account has to exist.
    const uid_t user = 12345;
    const gid_t group = 12346;
    // "x" is there before the call and must keep its owner; only "y" and "z" are made by it.
    fs::create_directory(dir.Path() + "/x");
    dir.WriteFile("file", "");
    CFileNeu file;
    EXPECT_TRUE(file.EnsurePath(Text(dir.Path() + "/x/y/z"), user, group));
    EXPECT_FALSE(file.EnsurePath(Text(dir.Path() + "/file"), user, group));
    for (const char* made : {"/x/y", "/x/y/z"}) {
        EXPECT_EQ(StatOf(dir.Path() + made).st_uid, user) << made;
        EXPECT_EQ(StatOf(dir.Path() + made).st_gid, group) << made;
    }
    // The empty string stands for the temporary folder itself. The file stays with root too, since
    // the call that ended on it was refused.
    for (const char* kept : {"", "/x", "/file"}) {
        EXPECT_EQ(StatOf(dir.Path() + kept).st_uid, 0u) << kept;
    }
}

TEST(CFileNeuFolders, RemoveDirectoryRecursiveNeverFollowsLinks) {
    TempDir dir;
    dir.WriteFile("tree/a/b/c.txt", "1");
    dir.WriteFile("tree/top.txt", "2");
    dir.WriteFile("outside/keep.txt", "3");
    // Descending through this link would delete keep.txt outside the tree; the link has to be
    // removed as an entry of its own.
    fs::create_directory_symlink(dir.Path() + "/outside", dir.Path() + "/tree/a/link");
    CFileNeu file;
    EXPECT_EQ(file.RemoveDirectoryRecursive(Text(dir.Path() + "/tree")), 1);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"outside"});
    EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "3");
    EXPECT_EQ(file.RemoveDirectoryRecursive(Text(dir.Path() + "/tree")), 1);  // already gone
}

TEST(CFileNeuFolders, RemoveDirectoryRecursiveStopsAtWhatItCannotRemove) {
    if (IsRoot()) GTEST_SKIP() << "root may remove anything";
    TempDir dir;
    dir.WriteFile("tree/locked/x", "1");
    // Mode 0500 lets the folder be listed and entered but not changed. Removing a file needs write
    // permission on its folder, so "x" stays. The mode is set back at the end so that the tree can
    // be deleted.
    const std::string locked = dir.Path() + "/tree/locked";
    ::chmod(locked.c_str(), 0500);
    CFileNeu file;
    EXPECT_EQ(file.RemoveDirectoryRecursive(Text(dir.Path() + "/tree")), 0);
    EXPECT_TRUE(fs::exists(locked + "/x"));
    ::chmod(locked.c_str(), 0700);
}

// --- File times --------------------------------------------------------------

TEST(CFileNeuTimes, SetFileTimeUsesWholeUnixSeconds) {
    struct Case {
        std::uint64_t ticks;
        time_t seconds;
    };
    // One second is 10,000,000 ticks of 100 ns, so 15,000,000 ticks past the epoch give 1. The row
    // below the epoch needs a signed difference, as an unsigned one would wrap to a huge value.
    const Case cases[] = {
        {FileTimes::UnixEpoch, 0},
        {FileTimes::UnixEpoch + 10000000ULL, 1},
        {FileTimes::UnixEpoch + 15000000ULL, 1},  // sub-second part dropped
        {FileTimes::UnixEpoch + 1700000000ULL * 10000000ULL, 1700000000},
        {FileTimes::UnixEpoch - 10000000ULL, -1},  // before 1970: counts backwards
    };
    TempDir dir;
    dir.WriteFile("f", "x");
    const std::string path = dir.Path() + "/f";
    CFileNeu file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_TRUE(file.SetFileTime(Text(path), FileTimes::FromTicks(c.ticks)));
        EXPECT_EQ(StatOf(path).st_mtime, c.seconds);
        EXPECT_EQ(StatOf(path).st_atime, c.seconds);
    }
    EXPECT_FALSE(file.SetFileTime(Text(dir.Path() + "/missing"), _FILETIME{}));
}

TEST(CFileNeuTimes, HalvesAndUnixSecondsConvertBothWays) {
    const _FILETIME time = FileTimes::FromUnixSeconds(1700000000);
    // 1,700,000,000 * 10,000,000 ticks plus the 116,444,736,000,000,000 between 1601 and 1970. The
    // two halves below are the lower and upper 32 bits of this sum.
    EXPECT_EQ(FileTimes::ToTicks(time), 133444736000000000ULL);
    EXPECT_EQ(time.dwLowDateTime, 0xC66D0000u);
    EXPECT_EQ(time.dwHighDateTime, 0x01DA1747u);
    EXPECT_EQ(FileTimes::ToUnixSeconds(time), 1700000000);
    // One day before 1970 still is a positive tick count, so it survives the way there and back.
    EXPECT_EQ(FileTimes::ToUnixSeconds(FileTimes::FromUnixSeconds(-86400)), -86400);
}

}  // namespace
