// The local side of the decisions never acts outside the project folder:
// not through a name, not through a symbolic link inside the project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Common/Client/CProjectFolders.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class ProjectFolders : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.WriteFile("outside/x.txt", "precious");
        Dir.WriteFile("outside/sub/y.txt", "precious");
        fs::create_directories(Root());
        fs::create_directory_symlink(Dir.Path() + "/outside", Root() + "/L");
    }
    std::string Root() const { return Dir.Path() + "/root"; }
    bool Outside(const std::string& Relative) const {
        return fs::exists(Dir.Path() + "/outside/" + Relative);
    }

    TempDir Dir;
    CProjectFolders Folders{Dir.Path() + "/root", ::geteuid(), ::getegid()};
};

TEST_F(ProjectFolders, NamesThatLeaveTheProjectAreRefused) {
    for (const char* name : {"..", "A\\..\\..", "", "A\\\\B", ".", "A\\.\\B", "a\x01"})
        EXPECT_EQ(Folders.MakeFolder(name), CFolderResult::Refused) << name;
    EXPECT_EQ(Folders.DeleteFile("RootFolder", "..", 0), CFolderResult::Refused);
    EXPECT_EQ(Folders.DeleteFile("..", "outside", 0), CFolderResult::Refused);
    EXPECT_EQ(Folders.DeleteFile("RootFolder", "a/b", 0), CFolderResult::Refused);
    EXPECT_EQ(Folders.Look("..", "x.txt").What, CLocalEntry::Kind::Other);
    EXPECT_TRUE(Outside("x.txt"));
}

TEST_F(ProjectFolders, LinksInsideTheProjectAreNeverFollowed) {
    const std::int64_t time = Folders.Look("RootFolder", "L").Time;
    EXPECT_EQ(Folders.DeleteFile("L", "x.txt", time), CFolderResult::Changed);
    EXPECT_EQ(Folders.DeleteFile("L\\sub", "y.txt", time), CFolderResult::Changed);
    EXPECT_EQ(Folders.MakeFolder("L\\new"), CFolderResult::Standing);
    std::string kept;
    Folders.RemoveEmptied("L\\sub", kept);
    Folders.RemoveEmptied("L", kept);
    EXPECT_EQ(Folders.Look("L", "x.txt").What, CLocalEntry::Kind::Other);
    EXPECT_TRUE(Outside("x.txt"));
    EXPECT_TRUE(Outside("sub/y.txt"));
    EXPECT_FALSE(Outside("new"));
    EXPECT_TRUE(fs::is_symlink(Root() + "/L"));  // a link where a folder was expected stays
}

// What stands at a path, looked at one component at a time: only "no such
// entry" anywhere on the way counts as nothing.
TEST_F(ProjectFolders, WhatStandsAtAPath) {
    Dir.WriteFile("root/A/f.txt", "f");
    Dir.WriteFile("root/file", "a file");
    fs::create_directories(Root() + "/A/dir");
    ASSERT_EQ(::mkfifo((Root() + "/A/pipe").c_str(), 0600), 0);
    fs::create_symlink(Root() + "/A/f.txt", Root() + "/A/link");
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root() + "/A/f.txt").c_str(), times, 0), 0);
    using K = CLocalEntry::Kind;
    const struct {
        const char* Folder;
        const char* File;
        K Want;
    } cases[] = {
        {"A", "f.txt", K::File},       {"A", "none", K::Absent},     {"B\\C", "x", K::Absent},
        {"A", "dir", K::Folder},       {"A", "pipe", K::Other},      {"A", "link", K::Other},
        {"file", "x", K::FileOnTheWay}, {"file\\deeper", "x", K::FileOnTheWay},
        {"L", "x.txt", K::Other},      {"A\\link", "x", K::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Folders.Look(c.Folder, c.File).What, c.Want) << c.Folder << "\\" << c.File;
    const CLocalEntry f = Folders.Look("A", "f.txt");
    EXPECT_EQ(f.Time, 1600000000);
    EXPECT_EQ(f.Size, 1);
    EXPECT_EQ(Folders.MakeFolder("file\\sub"), CFolderResult::FileInTheWay);
}

// A local deletion takes only the file the scan saw: not one saved again
// since, not a folder that took its place.
TEST_F(ProjectFolders, OnlyTheFileTheScanSawIsDeleted) {
    Dir.WriteFile("root/D/f.txt", "f");
    const std::int64_t seen = Folders.Look("D", "f.txt").Time;
    EXPECT_EQ(Folders.DeleteFile("D", "f.txt", seen - 1), CFolderResult::Changed);
    EXPECT_TRUE(fs::exists(Root() + "/D/f.txt"));
    EXPECT_EQ(Folders.DeleteFile("D", "f.txt", seen), CFolderResult::Done);
    EXPECT_EQ(Folders.DeleteFile("D", "f.txt", seen), CFolderResult::Done);  // gone already
    fs::create_directories(Root() + "/D/f.txt");
    EXPECT_EQ(Folders.DeleteFile("D", "f.txt", seen), CFolderResult::Changed);
    EXPECT_TRUE(fs::is_directory(Root() + "/D/f.txt"));
}

// An emptied folder goes only when it holds nothing at all, and its parents
// by the same rule; what the scan never lists keeps it, and is named.
TEST_F(ProjectFolders, EmptiedFoldersGoOnlyWhenEmptyNeverTheRoot) {
    std::string kept;
    ASSERT_EQ(Folders.MakeFolder("A\\B\\C"), CFolderResult::Done);
    Folders.RemoveEmptied("A\\B\\C", kept);
    EXPECT_FALSE(fs::exists(Root() + "/A"));
    EXPECT_EQ(kept, "");

    const struct {
        const char* What;
        std::function<void(const std::string&)> Put;
        const char* Kept;
    } cases[] = {
        {"a ~ file", [&](const std::string& c) { Dir.WriteFile(c + "/~lock.tmp", "l"); }, "A\\B\\C"},
        {"a link", [](const std::string& c) { fs::create_symlink("/nowhere", c + "/ln"); }, "A\\B\\C"},
        {"a pipe", [](const std::string& c) { ::mkfifo((c + "/p").c_str(), 0600); }, "A\\B\\C"},
        {"an empty subfolder", [](const std::string& c) { fs::create_directory(c + "/E"); }, ""},
        {"a file", [&](const std::string& c) { Dir.WriteFile(c + "/f.txt", "f"); }, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Folders.MakeFolder("A\\B\\C"), CFolderResult::Done);
        const std::string relative = "root/A/B/C";
        c.Put(Dir.Path() + "/" + relative);
        Folders.RemoveEmptied("A\\B\\C", kept);
        EXPECT_TRUE(fs::exists(Root() + "/A/B/C")) << c.What;
        EXPECT_EQ(kept, c.Kept) << c.What;
        fs::remove_all(Root() + "/A");
    }
    Folders.RemoveEmptied("RootFolder", kept);
    EXPECT_TRUE(fs::exists(Root()));
}

}  // namespace
