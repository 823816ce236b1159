// The local side of the decisions never acts outside the project folder:
// not through a name, not through a symbolic link inside the project.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
    EXPECT_EQ(Folders.DeleteFile("RootFolder", ".."), CFolderResult::Refused);
    EXPECT_EQ(Folders.DeleteFile("..", "outside"), CFolderResult::Refused);
    EXPECT_EQ(Folders.DeleteFile("RootFolder", "a/b"), CFolderResult::Refused);
    EXPECT_TRUE(Outside("x.txt"));
}

TEST_F(ProjectFolders, LinksInsideTheProjectAreNeverFollowed) {
    EXPECT_EQ(Folders.DeleteFile("L", "x.txt"), CFolderResult::Refused);
    EXPECT_EQ(Folders.DeleteFile("L\\sub", "y.txt"), CFolderResult::Refused);
    EXPECT_EQ(Folders.MakeFolder("L\\new"), CFolderResult::Refused);
    Folders.RemoveEmptied("L\\sub");
    Folders.RemoveEmptied("L");
    EXPECT_EQ(Folders.FileSize("L", "x.txt"), 0);
    EXPECT_TRUE(Outside("x.txt"));
    EXPECT_TRUE(Outside("sub/y.txt"));
    EXPECT_FALSE(Outside("new"));
    EXPECT_TRUE(fs::is_symlink(Root() + "/L"));  // a link where a folder was expected stays
}

TEST_F(ProjectFolders, EmptiedFoldersGoUpToTheTopNeverTheRoot) {
    ASSERT_EQ(Folders.MakeFolder("A\\B\\C"), CFolderResult::Done);
    Dir.WriteFile("root/A/B/C/~lock.tmp", "lock");
    Dir.WriteFile("root/A/B/C/f.txt", "f");
    Folders.RemoveEmptied("A\\B\\C");
    EXPECT_TRUE(fs::exists(Root() + "/A/B/C/f.txt"));  // still holds a file
    EXPECT_EQ(Folders.DeleteFile("A\\B\\C", "f.txt"), CFolderResult::Done);
    EXPECT_EQ(Folders.DeleteFile("A\\B\\C", "f.txt"), CFolderResult::Done);  // gone already
    Folders.RemoveEmptied("A\\B\\C");
    EXPECT_FALSE(fs::exists(Root() + "/A"));
    Folders.RemoveEmptied("RootFolder");
    EXPECT_TRUE(fs::exists(Root()));
}

TEST_F(ProjectFolders, AFolderWhereTheScanSawAFileIsNotDeleted) {
    fs::create_directories(Root() + "/D/f.txt");
    EXPECT_EQ(Folders.DeleteFile("D", "f.txt"), CFolderResult::Failed);
    EXPECT_TRUE(fs::is_directory(Root() + "/D/f.txt"));
}

}  // namespace
