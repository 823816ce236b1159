#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectScanner.h"
#include "support/FakeLoginServer.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace {

const char* const ClientScan = "state/VUSK_Scanresult_2_Docs.xml";
const char* const ServerScan = "state/VUSK_Server_2_Docs.xml";

std::string ScanResult(const std::string& TotalHash) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><TotalHash>" + TotalHash +
           "</TotalHash></Scanresult>\n";
}

class SyncProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
        Dir.WriteFile(ClientScan, ScanResult("00112233445566778899aabbccddeeff"));
        Dir.WriteFile(ServerScan, ScanResult("server side"));
        Config.StateFolder = CString::FromUtf8(Dir.Path() + "/state");
        UseDirectLoopback();
        Project.Projectname = L"Docs";
        Project.ProjectIndex = 2;
        Project.Username = L"anna";
        Project.Userpassword = L"pw";
        Project.ClientName = L"laptop";
        Project.Ready = true;
        bool ready = false;
        Network = LoopbackNetwork(Peer.Port(), Server.GlobalKey, Queue.Dialog, ready);
        ASSERT_TRUE(ready);
        Project.pNetwork = Network.get();
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
    }

    bool Sync() {
        CProjectScanner scanner(&Queue.Dialog, &Project);
        return scanner.SyncProject();
    }
    bool Exists(const std::string& Relative) {
        struct stat info;
        return ::stat((Dir.Path() + "/" + Relative).c_str(), &info) == 0;
    }

    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    FakeLoginServer Server;
    ScriptedPeer Peer{std::ref(Server)};
    CProject Project;
    std::unique_ptr<CNetzwerkHandling> Network;
};

// Equal totals: the server's scan is not fetched, and the server holds
// exactly the client's names and times, so the client's scan is the
// baseline of both sides (the stored server scan is from an older cycle).
TEST_F(SyncProjectTest, EqualHashesRenewTheBaseline) {
    Dir.WriteFile(std::string(ServerScan) + ".old", "previous");
    EXPECT_TRUE(Sync());
    EXPECT_EQ(Peer.Commands(), (std::vector<std::uint8_t>{0x10, 0x11, 0x64, 0x12}));
    EXPECT_EQ(Dir.ReadFile(std::string(ClientScan) + ".old"), Dir.ReadFile(ClientScan));
    EXPECT_EQ(Dir.ReadFile(std::string(ServerScan) + ".old"), Dir.ReadFile(ClientScan));
    EXPECT_EQ(Dir.ReadFile(ServerScan), ScanResult("server side"));
    EXPECT_FALSE(Project.ContinueScanAfter1Min);
}

mode_t ModeOf(const std::string& Path) {
    struct stat info {};
    return ::lstat(Path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The baselines are the service's own files: owner-only whatever the
// umask, also where an earlier one was readable by all.
class BaselineModeTest : public SyncProjectTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(BaselineModeTest, BaselinesAreOwnerOnlyWhateverTheUmask) {
    Dir.WriteFile(std::string(ClientScan) + ".old", "previous");
    ::chmod((Dir.Path() + "/" + ClientScan + ".old").c_str(), 0666);
    const mode_t before = ::umask(GetParam());
    EXPECT_TRUE(Sync());
    ::umask(before);
    for (const char* name : {ClientScan, ServerScan})
        EXPECT_EQ(ModeOf(Dir.Path() + "/" + name + ".old"), 0600u) << name;
}

INSTANTIATE_TEST_SUITE_P(Umasks, BaselineModeTest, ::testing::Values(0000, 0077, 0022));

// A link planted where a scan result belongs is not followed: what it
// points to never becomes a baseline.
TEST_F(SyncProjectTest, BaselineCopyDoesNotFollowALinkAtItsSource) {
    Dir.WriteFile("secret", ScanResult("00112233445566778899aabbccddeeff") + "<!-- secret -->");
    ::chmod((Dir.Path() + "/secret").c_str(), 0600);
    ::unlink((Dir.Path() + "/" + ClientScan).c_str());
    ASSERT_EQ(::symlink((Dir.Path() + "/secret").c_str(), (Dir.Path() + "/" + ClientScan).c_str()),
              0);
    EXPECT_TRUE(Sync());
    EXPECT_FALSE(Exists(std::string(ClientScan) + ".old"));
    EXPECT_FALSE(Exists(std::string(ServerScan) + ".old"));
}

// This server knows no rescan: the server's scan cannot be fetched, so the
// cycle fails, logs out all the same and keeps the baseline.
TEST_F(SyncProjectTest, UnfetchableServerScanEndsTheCycleAndKeepsTheBaseline) {
    Server.Hash = L"ffeeddccbbaa99887766554433221100";
    Dir.WriteFile(std::string(ClientScan) + ".old", "previous");
    EXPECT_FALSE(Sync());
    EXPECT_EQ(Peer.Commands().back(), 0x12);  // logged out all the same
    EXPECT_EQ(Dir.ReadFile(std::string(ClientScan) + ".old"), "previous");
    EXPECT_FALSE(Exists(std::string(ServerScan) + ".old"));
}

TEST_F(SyncProjectTest, FailedLoginEndsTheCycle) {
    Server.LoginStatus = 0x00;
    EXPECT_FALSE(Sync());
    EXPECT_EQ(Peer.Commands(), (std::vector<std::uint8_t>{0x10, 0x11}));
    EXPECT_FALSE(Exists(std::string(ClientScan) + ".old"));
}

// A name in the server's scan that would lead outside the project is held
// back with one Warning naming it as the server sent it; the rest of the
// project goes on and the cycle does not fail for it. (The dev server's own
// scan never lists such a name: it arrives only in a crafted scan result.)
TEST_F(SyncProjectTest, AServerNameThatWouldLeaveTheProjectIsHeldBack) {
    const std::string file = "<File1><Filename>a.txt</Filename><TimeLow>1</TimeLow>"
                             "<TimeHigh>1</TimeHigh><Size>1</Size></File1>";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/>";
    Dir.WriteFile(ServerScan, head + "<Folder1><Foldername>..\\evil</Foldername>" + file +
                                  "<FolderHash>1</FolderHash></Folder1><Folder2><Foldername>A"
                                  "</Foldername>" + file + "<FolderHash>2</FolderHash></Folder2>"
                                  "<TotalHash>s</TotalHash></Scanresult>\n");
    Dir.WriteFile(ClientScan, head + "<Folder1><Foldername>A</Foldername>" + file +
                                  "<FolderHash>3</FolderHash></Folder1><TotalHash>c</TotalHash>"
                                  "</Scanresult>\n");
    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/root");
    CProjectScanner scanner(&Queue.Dialog, &Project);
    EXPECT_TRUE(scanner.DoSync());
    EXPECT_EQ(scanner.GetNumberHeldBack(), 1);
    EXPECT_FALSE(Exists("evil"));
    const auto lines = QueueRecorder::LogTexts(Queue.Take());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "name from server refused, it would lead outside the project folder: "
                         "'..\\evil\\a.txt'"),
              1);
}

}  // namespace
