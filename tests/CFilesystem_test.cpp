/*
 * Checks a folder reader that steps through entries one by one, gives file status in the Windows
 * find-data layout and walks down and up a tree. StartSearch opens a folder and already stands on
 * its first entry, so loops use that entry before they call GetNextObject; the calls ending in At
 * look up names relative to that folder. After a false result GetLastError tells the cases apart:
 * 0 means nothing to list, and IsVanished groups the errors that mean an entry is gone.
 */
#include "Common_Linux/CFilesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace {

using Listing = std::set<std::pair<std::string, char>>;  // name, 'd' / 'f' / '-'

// Takes the result of StartSearch or HasEntry as "started". The first entry is then already
// current, so the loop body runs before GetNextObject; a plain while loop would lose that entry.
// The set makes the comparison independent of the order in which the file system lists names.
Listing ListAll(CFilesystem& folder, bool started) {
    Listing seen;
    if (!started) return seen;
    do {
        const char kind = folder.IsSubDirectory() ? 'd' : folder.IsFile() ? 'f' : '-';
        seen.insert({folder.GetCurrentName().ToUtf8(), kind});
    } while (folder.GetNextObject());
    return seen;
}

// Sets access and modification time alike. The function must return void because ASSERT_EQ leaves
// it with a bare return; the calling test carries on after such a failure.
void SetModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CFilesystem, ListsFoldersFilesAndOtherEntriesApart) {
    TempDir dir;
    dir.WriteFile("file.txt", "x");
    dir.WriteFile("sub/inner.txt", "y");
    dir.WriteFile(".hidden", "z");
    dir.WriteFile("Grüße.txt", "");
    ASSERT_EQ(::symlink("file.txt", (dir.Path() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir.Path() + "/folderlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.Path() + "/pipe").c_str(), 0600), 0);

    CFilesystem folder;
    // The Windows pattern at the end selects everything, including names without a dot such as
    // "sub" and "pipe".
    const bool started = folder.StartSearch(CString::FromUtf8(dir.Path() + "\\*.*"));
    EXPECT_EQ(ListAll(folder, started), (Listing{{"file.txt", 'f'},
                                                 {"sub", 'd'},
                                                 {".hidden", 'f'},
                                                 {"Grüße.txt", 'f'},
                                                 {"link", '-'},
                                                 {"folderlink", '-'},
                                                 {"pipe", '-'}}));
    // After the last entry 0 shows that the listing came to its end and did not break off with an
    // error.
    EXPECT_EQ(folder.GetLastError(), 0);
    // Counts the direct entries of all kinds; "." and ".." and the file inside "sub" are not among
    // the seven.
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(dir.Path())), 7u);
}

TEST(CFilesystem, EmptyAndMissingFoldersAreToldApart) {
    TempDir dir;
    ::mkdir((dir.Path() + "/empty").c_str(), 0700);
    CFilesystem folder;
    EXPECT_FALSE(folder.StartSearch(CString::FromUtf8(dir.Path() + "/empty/*.*")));
    // Both calls return false, so only the error number separates an empty folder from a missing
    // one.
    EXPECT_EQ(folder.GetLastError(), 0);
    EXPECT_FALSE(folder.StartSearch(CString::FromUtf8(dir.Path() + "/missing/*.*")));
    EXPECT_EQ(folder.GetLastError(), ENOENT);
    EXPECT_TRUE(CFilesystem::IsVanished(folder.GetLastError()));
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(dir.Path() + "/empty")),
              0u);
}

TEST(CFilesystem, SubfolderIsOpenedRelativeToItsParent) {
    TempDir dir;
    dir.WriteFile("a/b/deep.txt", "1");
    dir.WriteFile("a/plain", "2");
    ASSERT_EQ(::symlink("b", (dir.Path() + "/a/blink").c_str()), 0);

    CFilesystem parent;
    ASSERT_TRUE(parent.StartSearch(CString::FromUtf8(dir.Path() + "/a")));
    while (parent.GetNextObject()) {
    }  // the listing has ended, relative access still works
    CFilesystem child;
    EXPECT_EQ(ListAll(child, child.StartSearch(parent, L"b")), (Listing{{"deep.txt", 'f'}}));
    // The path is put together from the parent's path and the name, though the folder is reached
    // through the parent.
    EXPECT_EQ(child.GetPath(), dir.Path() + "/a/b");

    // A name that is no longer a folder counts as vanished, a link as well.
    for (const wchar_t* gone : {L"plain", L"blink", L"nothing"}) {
        CFilesystem other;
        EXPECT_FALSE(other.StartSearch(parent, gone));
        // A file, a link and a missing name need not fail with the same errno, so the test asks
        // for the group and prints the number if it is not in it.
        EXPECT_TRUE(CFilesystem::IsVanished(other.GetLastError())) << other.GetLastError();
    }
}

TEST(CFilesystem, FiledataHoldsWholeSecondsAndBothSizeHalves) {
    TempDir dir;
    dir.WriteFile("big.bin", "");
    const std::string path = dir.Path() + "/big.bin";
    ASSERT_EQ(::truncate(path.c_str(), 0x100000005LL), 0);  // sparse, 4 GiB + 5
    // Almost a full second is added, so rounding instead of cutting would make the expected time
    // wrong by one second.
    SetModificationTime(path, 1700000000, 999999999);

    _WIN32_FIND_DATA byPath;
    CFilesystem folder;
    ASSERT_TRUE(folder.GetFiledata(CString::FromUtf8(path), byPath));
    const unsigned long long expected = 1700000000ULL * 10000000ULL + 116444736000000000ULL;
    EXPECT_EQ(byPath.ftLastWriteTime.dwLowDateTime, expected & 0xFFFFFFFFu);
    EXPECT_EQ(byPath.ftLastWriteTime.dwHighDateTime, expected >> 32);
    // 0x100000005 splits into 1 for the upper 32 bits and 5 for the lower; a size kept in 32 bits
    // would show up as 5 bytes.
    EXPECT_EQ(byPath.nFileSizeHigh, 1u);
    EXPECT_EQ(byPath.nFileSizeLow, 5u);

    // The lookups by bare name below refer to the folder opened by this call, so it has to come
    // first.
    ASSERT_TRUE(folder.StartSearch(CString::FromUtf8(dir.Path())));
    _WIN32_FIND_DATA relative;
    ASSERT_TRUE(folder.GetFiledataAt("big.bin", relative));
    EXPECT_EQ(relative.Size(), 0x100000005ULL);
    EXPECT_EQ(relative.ftLastWriteTime.dwLowDateTime, byPath.ftLastWriteTime.dwLowDateTime);
    EXPECT_TRUE(folder.IsReadableAt("big.bin"));

    EXPECT_FALSE(folder.GetFiledataAt("missing", relative));
    EXPECT_TRUE(CFilesystem::IsVanished(folder.GetLastError()));
    // A file swapped for a pipe after its status was read: opening it does
    // not wait for a writer, and it is left out like any special file.
    ASSERT_EQ(::mkfifo((dir.Path() + "/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(folder.IsReadableAt("pipe"));
    EXPECT_TRUE(CFilesystem::IsVanished(folder.GetLastError()));
}

// Such a name has no text form; the caller gets its bytes to name it. The
// bytes are checked as UTF-8 whatever the locale says.
TEST(CFilesystem, NamesThatAreNotUtf8AreReportedByTheirBytes) {
    // The flag says whether the name is valid UTF-8. C0 AF would be "/" spelled in two bytes, ED
    // A0 80 is the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code
    // point.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ok.txt", true},
        {"Gr\xC3\xBC\xC3\x9F" "e", true},
        {"emoji\xF0\x9F\x98\x80", true},
        {"last\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"bad\xFF.txt", false},
        {"overlong\xC0\xAF", false},
        {"surrogate\xED\xA0\x80", false},
        {"above\xF4\x90\x80\x80", false},
        {"cut\xE6\x97", false},
    };
    TempDir dir;
    for (const auto& c : cases) dir.WriteFile(c.first, "");
    const std::set<std::pair<std::string, bool>> expected(cases.begin(), cases.end());
    // Copied into a string, because a later setlocale call may overwrite the text that the pointer
    // refers to.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    for (const char* ctype : {locale.c_str(), "C"}) {
        std::setlocale(LC_ALL, ctype);
        CFilesystem folder;
        std::set<std::pair<std::string, bool>> seen;  // bytes, text form
        for (bool more = folder.StartSearch(CString::FromUtf8(dir.Path())); more;
             more = folder.GetNextObject()) {
            EXPECT_TRUE(folder.IsFile());
            seen.insert({folder.GetCurrentBytes(), folder.IsNameText()});
        }
        EXPECT_EQ(seen, expected) << ctype;
    }
    // The locale belongs to the whole process, so it is put back for what follows.
    std::setlocale(LC_ALL, locale.c_str());
    CFilesystem folder;
    // A second, independent check: a name counts as text exactly when turning it into text and
    // back gives the same bytes.
    for (bool more = folder.StartSearch(CString::FromUtf8(dir.Path())); more;
         more = folder.GetNextObject())
        EXPECT_EQ(folder.IsNameText(), folder.GetCurrentName().ToUtf8() == folder.GetCurrentBytes());
}

// One open tells whether the file can be read and gives its status; what
// is no longer a regular file counts as gone, and a pipe does not make the
// open wait for a writer.
TEST(CFilesystem, ReadableFiledataComesFromOneOpen) {
    TempDir dir;
    dir.WriteFile("file.txt", "12345");
    // The half second must be dropped, as the expected value below holds whole seconds only.
    SetModificationTime(dir.Path() + "/file.txt", 1700000000, 500000000);
    ASSERT_EQ(::mkfifo((dir.Path() + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file.txt", (dir.Path() + "/link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.Path() + "/folder").c_str(), 0700), 0);
    CFilesystem folder;
    ASSERT_TRUE(folder.StartSearch(CString::FromUtf8(dir.Path())));
    _WIN32_FIND_DATA data;
    ASSERT_TRUE(folder.GetReadableFiledataAt("file.txt", data));
    EXPECT_EQ(data.Size(), 5u);
    const unsigned long long expected = 1700000000ULL * 10000000ULL + 116444736000000000ULL;
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, expected & 0xFFFFFFFFu);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, expected >> 32);
    // The link points to a readable regular file and is still refused, so the open must not follow
    // it.
    for (const char* gone : {"missing", "pipe", "link", "folder"}) {
        EXPECT_FALSE(folder.GetReadableFiledataAt(gone, data)) << gone;
        EXPECT_TRUE(CFilesystem::IsVanished(folder.GetLastError())) << gone;
    }
}

// Counts the entries of /proc/self/fd. The descriptor used for this listing is counted too, but
// equally in each call, so differences between two calls are right.
int OpenDescriptors() {
    int count = 0;
    CFilesystem fds;
    for (bool more = fds.StartSearch(L"/proc/self/fd"); more; more = fds.GetNextObject()) ++count;
    return count;
}

// Down and up again through a tree, with no more than the open folder and
// its parent held at any depth.
TEST(CFilesystem, WalkGoesDownAndUpWithTwoFoldersOpen) {
    TempDir dir;
    std::string relative = "top";
    for (int i = 0; i < 40; ++i) relative += "/level";
    dir.WriteFile(relative + "/bottom.txt", "x");

    const int before = OpenDescriptors();
    CFilesystem walk;
    ASSERT_TRUE(walk.StartSearch(CString::FromUtf8(dir.Path() + "/top")));
    // way[0] is "top" and way[n] the folder n levels below it, kept as the only record of the
    // route while the folders themselves are closed.
    std::vector<CFilesystem::CFolderId> way = {walk.GetFolderId()};
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(walk.EnterSubfolder(L"level")) << i;
        way.push_back(walk.GetFolderId());
    }
    EXPECT_EQ(walk.GetPath(), dir.Path() + "/" + relative);
    // EnterSubfolder has already read the first entry, so HasEntry takes the place of the
    // StartSearch result.
    EXPECT_EQ(ListAll(walk, walk.HasEntry()), (Listing{{"bottom.txt", 'f'}}));
    EXPECT_LE(OpenDescriptors(), before + 2);

    for (int i = 40; i > 0; --i) {
        // Leaving level i lands in way[i - 1], whose own parent way[i - 2] is passed for
        // comparison when it is opened anew. From level 40 the walk lands in way[39] and checks
        // way[38]. At level 1 it lands in "top", above which the walk knows no folder, hence
        // nullptr.
        ASSERT_TRUE(walk.LeaveSubfolder(i >= 2 ? &way[i - 2] : nullptr)) << i;
        EXPECT_TRUE(walk.GetFolderId() == way[i - 1]) << i;
    }
    EXPECT_EQ(walk.GetPath(), dir.Path() + "/top");
    // A failed step down must keep the current folder, so that a walk can go on with the next
    // entry.
    EXPECT_FALSE(walk.EnterSubfolder(L"missing"));
    EXPECT_TRUE(CFilesystem::IsVanished(walk.GetLastError()));
    EXPECT_EQ(walk.GetPath(), dir.Path() + "/top");  // nothing changed
}

// A folder moved away while the walk is below it: the way back up does not
// lead where the walk came from, and the walk says so.
TEST(CFilesystem, WalkNoticesAFolderMovedBelowIt) {
    TempDir dir;
    dir.WriteFile("top/a/b/c/file", "x");
    dir.WriteFile("elsewhere/keep", "y");
    CFilesystem walk;
    ASSERT_TRUE(walk.StartSearch(CString::FromUtf8(dir.Path() + "/top")));
    ASSERT_TRUE(walk.EnterSubfolder(L"a"));
    const CFilesystem::CFolderId a = walk.GetFolderId();
    ASSERT_TRUE(walk.EnterSubfolder(L"b"));
    ASSERT_TRUE(walk.EnterSubfolder(L"c"));
    // The walk now stands in "c" with "b" as the parent it holds. Open folders stay usable when
    // renamed, so nothing is noticed until the way up is taken.
    ASSERT_EQ(::rename((dir.Path() + "/top/a/b").c_str(), (dir.Path() + "/elsewhere/b").c_str()), 0);
    EXPECT_FALSE(walk.LeaveSubfolder(&a));  // ".." of b is now "elsewhere"
    // The folder found above "b" exists and opens, so no system call has failed; the differing id
    // alone leads to ESTALE.
    EXPECT_EQ(walk.GetLastError(), ESTALE);
}

}  // namespace
