// What the install of a received file checks for a synchronisation just
// before the file takes its place: the scan's view of the local path must
// still hold, nothing that appeared is replaced, and the older copy of a
// file both sides changed is kept under its conflict name.
#include "Common/Client/CProjectTarget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t Seen = 1600000000;     // the local file's time in the scan
constexpr std::int64_t Received = 1600000500;  // the server's

using Expect = CInstallCheck::Expect;
using Copy = CInstallCheck::Copy;

// Each case runs twice: the received file given by its path, and written
// into the file staged in the target's folder.
class TargetInstall : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fs::create_directories(Root()); }
    std::string Root() const { return Dir.Path() + "/root"; }
    std::string At(const std::string& Name) const { return Root() + "/" + Name; }
    void Local(const std::string& Name, const std::string& Content, std::int64_t Time) {
        Dir.WriteFile("root/" + Name, Content);
        const timespec times[2] = {{Time, 0}, {Time, 0}};
        ::utimensat(AT_FDCWD, At(Name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    std::shared_ptr<CConflictName> Names(const std::string& Name, std::int64_t Time) const {
        return std::make_shared<CConflictName>(
            Name, FileTimes::ToTicks(FileTimes::FromUnixSeconds(Time)));
    }
    // The received file "new" installed as Name after Check; nothing of it
    // is left beside what the install named.
    bool Install(const std::string& Name, const CInstallCheck& Check, CInstallOutcome& Out) {
        const auto before = Listing();
        bool done = false;
        {
            CProjectTarget target;
            EXPECT_TRUE(target.Open(Root(), L"RootFolder", CString::FromUtf8(Name)));
            const _FILETIME time = FileTimes::FromUnixSeconds(Received);
            if (GetParam()) {
                const int fd = target.Stage();
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::write(fd, "new", 3), 3);
                done = target.InstallStaged(::geteuid(), ::getegid(), time, Check, Out);
            } else {
                Dir.WriteFile("received", "new");
                done = target.Install(Dir.Path() + "/received", ::geteuid(), ::getegid(), time,
                                      Check, Out);
            }
        }
        auto after = Listing();
        for (const std::string& name : {Name, Out.CopyName}) after.erase(name);
        for (const std::string& name : before) after.erase(name);
        EXPECT_TRUE(after.empty()) << *after.begin();
        return done;
    }
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root()))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string Read(const std::string& Name) const { return Dir.ReadFile("root/" + Name); }
    std::int64_t Time(const std::string& Name) const {
        struct stat info {};
        return ::lstat(At(Name).c_str(), &info) == 0 ? info.st_mtime : -1;
    }

    TempDir Dir;
};

CInstallCheck Check(Expect Local, std::int64_t Seconds = 0) {
    CInstallCheck check;
    check.Local = Local;
    check.Seconds = Seconds;
    return check;
}

// Where the scan saw nothing, nothing that stands now is replaced.
TEST_P(TargetInstall, WhereTheScanSawNothingNothingIsReplaced) {
    CInstallOutcome out;
    EXPECT_TRUE(Install("free.txt", Check(Expect::Absent), out));
    EXPECT_EQ(Read("free.txt"), "new");

    Local("taken.txt", "mine", Seen);
    EXPECT_FALSE(Install("taken.txt", Check(Expect::Absent), out));
    EXPECT_EQ(out.Hold, CHoldReason::Standing);
    EXPECT_EQ(Read("taken.txt"), "mine");

    fs::create_directory(At("dir"));
    EXPECT_FALSE(Install("dir", Check(Expect::Absent), out));
    EXPECT_EQ(out.Hold, CHoldReason::FolderInTheWay);

    fs::create_symlink("/nowhere", At("link"));
    EXPECT_FALSE(Install("link", Check(Expect::Absent), out));
    EXPECT_EQ(out.Hold, CHoldReason::Standing);
    EXPECT_TRUE(fs::is_symlink(At("link")));
}

// The scan's file is replaced only while it is still that file.
TEST_P(TargetInstall, OnlyTheFileTheScanSawIsReplaced) {
    CInstallOutcome out;
    Local("f.txt", "mine", Seen);
    ::chmod(At("f.txt").c_str(), 0640);
    EXPECT_TRUE(Install("f.txt", Check(Expect::File, Seen), out));
    EXPECT_EQ(Read("f.txt"), "new");
    EXPECT_EQ(fs::status(At("f.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    Local("saved.txt", "saved again", Seen + 1);
    EXPECT_FALSE(Install("saved.txt", Check(Expect::File, Seen), out));
    EXPECT_EQ(out.Hold, CHoldReason::Changed);
    EXPECT_EQ(Read("saved.txt"), "saved again");

    EXPECT_FALSE(Install("gone.txt", Check(Expect::File, Seen), out));
    EXPECT_EQ(out.Hold, CHoldReason::Changed);
    EXPECT_FALSE(fs::exists(At("gone.txt")));

    Local("any.txt", "mine", Seen + 9);
    EXPECT_TRUE(Install("any.txt", CInstallCheck{}, out));  // no scan: replaced
    EXPECT_EQ(Read("any.txt"), "new");
}

// The client's older copy is renamed (no data copied) to the first conflict
// name that neither scan takes nor stands on the disc.
TEST_P(TargetInstall, TheOlderLocalCopyIsRenamedFirst) {
    Local("a.txt", "mine", Seen);
    const auto names = Names("a.txt", Seen);
    names->Take(1);                         // listed by a scan
    Local(names->Name(2), "on the disc", 5);  // not listed, but there
    CInstallCheck check = Check(Expect::File, Seen);
    check.Conflict = Copy::RenameLocal;
    check.Names = names;
    CInstallOutcome out;
    ASSERT_TRUE(Install("a.txt", check, out));
    EXPECT_EQ(out.CopyName, "a (conflict 2020-09-13 122640 3).txt");
    EXPECT_EQ(Read(out.CopyName), "mine");
    EXPECT_EQ(Read("a.txt"), "new");
    EXPECT_EQ(Read(names->Name(2)), "on the disc");
    EXPECT_FALSE(fs::exists(At(names->Name(1))));

    // Saved again since the scan: neither renamed nor replaced.
    Local("b.txt", "saved again", Seen + 1);
    check.Names = Names("b.txt", Seen);
    EXPECT_FALSE(Install("b.txt", check, out));
    EXPECT_EQ(out.Hold, CHoldReason::Changed);
    EXPECT_EQ(out.CopyName, "");
    EXPECT_EQ(Read("b.txt"), "saved again");
}

// The server's older copy lands under its conflict name; the client's file
// stays as it is.
TEST_P(TargetInstall, TheOlderServerCopyLandsUnderItsConflictName) {
    Local("a.txt", "mine", Received + 100);
    const auto names = Names("a.txt", Received);
    Local(names->Name(1), "an older conflict", 5);
    CInstallCheck check = Check(Expect::Absent);
    check.Conflict = Copy::AsCopy;
    check.Names = names;
    CInstallOutcome out;
    ASSERT_TRUE(Install("a.txt", check, out));
    EXPECT_EQ(out.CopyName, "a (conflict 2020-09-13 123500 2).txt");
    EXPECT_EQ(Read(out.CopyName), "new");
    EXPECT_EQ(Time(out.CopyName), Received);  // the older copy keeps its time
    EXPECT_EQ(Read("a.txt"), "mine");
    EXPECT_EQ(Read(names->Name(1)), "an older conflict");
}

// A staged file that is never installed leaves nothing behind, and a
// folder replaced since the target opened is another folder.
TEST(TargetStage, NothingStaysAndAReplacedFolderIsAnother) {
    TempDir dir;
    fs::create_directories(dir.Path() + "/root/sub");
    {
        CProjectTarget target;
        ASSERT_TRUE(target.Open(dir.Path() + "/root", L"sub", L"f.txt"));
        const int fd = target.Stage();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "partial", 7), 7);
        CProjectTarget again;
        ASSERT_TRUE(again.Open(dir.Path() + "/root", L"sub", L"f.txt"));
        EXPECT_TRUE(target.SameFolder(again));
        fs::rename(dir.Path() + "/root/sub", dir.Path() + "/root/moved");
        fs::create_directory(dir.Path() + "/root/sub");
        ASSERT_TRUE(again.Open(dir.Path() + "/root", L"sub", L"f.txt"));
        EXPECT_FALSE(target.SameFolder(again));
    }
    EXPECT_TRUE(fs::is_empty(dir.Path() + "/root/sub"));
    EXPECT_TRUE(fs::is_empty(dir.Path() + "/root/moved"));
}

INSTANTIATE_TEST_SUITE_P(FromPathOrStaged, TargetInstall, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Staged" : "Path"; });

}  // namespace
