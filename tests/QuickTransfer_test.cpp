// Quick transfers through the web exchange, end to end over real TLS on
// loopback: the client, the dev home server and the HTTPS exchange
// stand-in, which share the exchange's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "support/DevServer.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"
#include "support/WebStandIn.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t FileTime = 1500000000;

bool IsEmptyFolder(const std::string& Path) {
    return fs::is_empty(Path);
}

class QuickTransferTest : public LoggedInProject {
protected:
    void SetUp() override {
        LoggedInProject::SetUp();
        CClientEnvironment::Process().Timing().SetQuickUploadWaitLimit(20000);
        Web.UseForWebFetch();
        Server.Configure().ExchangeFolder = Web.ExchangeFolder();
        Server.Configure().ExchangeIdentifier = "ZELVANE42";
        Config.RelayMachineIdentifier = L"ZELVANE42";
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetQuickUploadWaitLimit(0);
        Config.RelayMachineIdentifier.Empty();
        LoggedInProject::TearDown();
    }

    WebStandIn Web;
};

TEST_F(QuickTransferTest, DownloadThroughTheExchange) {
    const std::string random = RandomBytes(200000, 1);
    const std::string text(100000, 'a');
    Server.WriteProjectFile("Docs", "big.bin", random);
    Server.WriteProjectFile("Docs", "Sub/text.txt", text);
    fs::create_directories(Root() + "/Sub");  // the sync makes folders before files
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    EXPECT_TRUE(network->ReceiveFile(L"RootFolder", L"big.bin", 200000,
                                     FileTimes::FromUnixSeconds(FileTime), 1, 0, true));
    EXPECT_TRUE(network->ReceiveFile(L"Sub", L"text.txt", 100000,
                                     FileTimes::FromUnixSeconds(FileTime), 2, 0, true));
    EXPECT_TRUE(ReadPath(Root() + "/big.bin") == random);
    EXPECT_TRUE(ReadPath(Root() + "/Sub/text.txt") == text);
    struct stat st {};
    ASSERT_EQ(::stat((Root() + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, FileTime);
    // The client had the exchange delete its copies; nothing stays behind.
    EXPECT_TRUE(IsEmptyFolder(Web.ExchangeFolder()));
    EXPECT_TRUE(IsEmptyFolder(Temp()));
}

TEST_F(QuickTransferTest, UploadThroughTheExchange) {
    const std::string random = RandomBytes(150000, 2);
    Dir.WriteFile("Docs/Sub/up.bin", random);
    Dir.SetTime("Docs/Sub/up.bin", FileTime);  // as the scan saw it
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    EXPECT_TRUE(network->SendFileQuick(L"Sub", L"up.bin", FileTimes::FromUnixSeconds(FileTime),
                                       150000));
    const std::string onServer = Server.ProjectFolder("Docs") + "/Sub/up.bin";
    EXPECT_TRUE(ReadPath(onServer) == random);
    struct stat st {};
    ASSERT_EQ(::stat(onServer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, FileTime);
    EXPECT_TRUE(IsEmptyFolder(Web.ExchangeFolder()));
    EXPECT_TRUE(IsEmptyFolder(Temp()));
}

// An exchange that refuses the upload: the server is not told, the upload
// fails at once (instead of asking the server for two hours).
TEST_F(QuickTransferTest, RefusedUploadIsNotAnnounced) {
    Dir.WriteFile("Docs/up.bin", "content");
    Dir.SetTime("Docs/up.bin", FileTime);
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    Web.RefuseUploads(true);
    EXPECT_FALSE(network->SendFileQuick(L"RootFolder", L"up.bin",
                                        FileTimes::FromUnixSeconds(FileTime), 7));
    EXPECT_FALSE(fs::exists(Server.ProjectFolder("Docs") + "/up.bin"));
    // The connection is still good: the same file goes once the exchange takes it.
    Web.RefuseUploads(false);
    EXPECT_TRUE(network->SendFileQuick(L"RootFolder", L"up.bin",
                                       FileTimes::FromUnixSeconds(FileTime), 7));
    EXPECT_EQ(ReadPath(Server.ProjectFolder("Docs") + "/up.bin"), "content");
    EXPECT_TRUE(IsEmptyFolder(Temp()));
}

// A server without an exchange refuses the quick download; one whose file
// is missing from the exchange leaves the project file as it was.
TEST_F(QuickTransferTest, FailedQuickDownloadsKeepTheProjectFile) {
    Server.WriteProjectFile("Docs", "f.txt", "new");
    Dir.WriteFile("Docs/f.txt", "old");
    Server.Configure().ExchangeFolder.clear();
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    EXPECT_FALSE(network->ReceiveFile(L"RootFolder", L"f.txt", 3,
                                      FileTimes::FromUnixSeconds(FileTime), 1, 0, true));
    EXPECT_EQ(ReadPath(Root() + "/f.txt"), "old");

    network.reset();
    Server.Stop();
    TempDir elsewhere;  // an exchange folder the stand-in does not serve
    Server.Configure().ExchangeFolder = elsewhere.Path();
    Server.Start();
    network = LoggedIn();
    ASSERT_NE(network, nullptr);
    EXPECT_FALSE(network->ReceiveFile(L"RootFolder", L"f.txt", 3,
                                      FileTimes::FromUnixSeconds(FileTime), 1, 0, true));
    EXPECT_EQ(ReadPath(Root() + "/f.txt"), "old");
    EXPECT_TRUE(IsEmptyFolder(Temp()));
}

}  // namespace
