// Uploads, client against the loopback home server: what arrives on the
// server, how refusals and rejected frames end, what a killed client leaves
// on the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Crypto/UserPassword.h"
#include "Common_Linux/CTempFolder.h"
#include "Linux/Client/MessageCallback.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"
#include "support/UploadStand.h"

namespace fs = std::filesystem;

namespace {

// --- Uploads that arrive -------------------------------------------------------

TEST_F(UploadTest, FilesArriveWholeWithTheClientsTime) {
    struct Case {
        const char* Folder;
        const char* File;
        const char* Path;  // relative to the project root
        std::string Bytes;
    };
    const std::vector<Case> cases = {
        {"RootFolder", "empty.txt", "empty.txt", ""},
        {"RootFolder", "one.txt", "one.txt", "x"},
        {"RootFolder", "chunk.bin", "chunk.bin", RandomBytes(63999, 1)},
        {"Sub", "several.bin", "Sub/several.bin", RandomBytes(3 * 63999 + 5, 2)},
        {"Sub\\Deep", "text.txt", "Sub/Deep/text.txt", Text(300000)},
        {"RootFolder", "n\xC3\xA4me.txt", "n\xC3\xA4me.txt", "umlaut"},
    };
    Server.WriteProjectFile("Docs", "chunk.bin", "the old content");
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        Dir.WriteFile(std::string("Docs/") + c.Path, c.Bytes);
        EXPECT_TRUE(Send(*network, c.Folder, c.File));
        struct stat st {};
        ASSERT_EQ(::stat(OnServer(c.Path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, ClientTime);
        EXPECT_EQ(ReadPath(OnServer(c.Path)), c.Bytes);
    }
    const Logs logs = Queue.Take();
    EXPECT_TRUE(
        HasLine(logs, LoglevelInfo, "Project 'Docs': file transmitted 'Sub/Deep/text.txt'"));
    EXPECT_TRUE(Names(Temp()).empty());
    EXPECT_TRUE(Names(Server.Folder() + "/state/uploads").empty());
}

// The packed file as it stands is sent: 63999 bytes are one data frame
// (P = 64000), then the end frame; an empty file is the end frame alone.
// Frames after the first are built two at a time, so the counts of chunks
// that end a pair with a frame or with the end frame each get their case.
TEST_F(UploadTest, ChunkLengthsOfThePackedFile) {
    Server.WriteProjectFile("Docs", "a.bin", "the old content");
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    struct Case {
        std::size_t Size;
        std::vector<unsigned int> Sent;
    };
    for (const Case& c : {Case{63999, {64000, 0}}, Case{0, {0}}, Case{64000, {64000, 2, 0}},
                          Case{3 * 63999, {64000, 64000, 64000, 0}},
                          Case{3 * 63999 + 1, {64000, 64000, 64000, 2, 0}}}) {
        SCOPED_TRACE(c.Size);
        Dir.WriteFile("packed.zip", RandomBytes(c.Size, 3));
        bool noWriteAccess = true;
        ASSERT_TRUE(network->PrepareTransmitFile(
            L"RootFolder", L"a.bin", L"0123456789abcdef0123456789abcdef",
            FileTimes::FromUnixSeconds(ClientTime), 5, noWriteAccess));
        EXPECT_FALSE(noWriteAccess);
        std::vector<unsigned int> sent;
        unsigned int p = 1;
        while (p != 0 && sent.size() < 8) {
            EXPECT_TRUE(network->TransmitFile(L"RootFolder", L"a.bin",
                                              CString::FromUtf8(Dir.Path() + "/packed.zip"), p));
            sent.push_back(p);
        }
        EXPECT_EQ(sent, c.Sent);
        EXPECT_FALSE(fs::exists(Dir.Path() + "/packed.zip"));  // removed after the end frame
        // Not an archive of the announced file: the server keeps its copy.
        EXPECT_TRUE(network->CheckServerAvailable());
        EXPECT_EQ(ReadPath(OnServer("a.bin")), "the old content");
    }
}

// --- Refusals and rejected frames ------------------------------------------------

TEST_F(UploadTest, RefusalsCountAsHandled) {
    struct Case {
        const char* Name;
        DevServer::Fault Fault;
        bool WithFault;
        const char* Folder;
        const char* Path;
        int Level;
        const char* Line;
    };
    const std::vector<Case> cases = {
        {"no disc space", DevServer::Fault::NoDiscSpace, true, "RootFolder", "a.txt", LoglevelError,
         "'RootFolder/a.txt' - Not enough disk space left"},
        {"read-only folder", DevServer::Fault::NoDiscSpace, false, "Locked", "Locked/a.txt",
         LoglevelWarning, "'Locked/a.txt' - No write access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "secret", {"Docs"}, {"Locked"});
        if (c.WithFault) server.AddFault(c.Fault);
        server.Start();
        auto network = LoggedInTo(server);
        ASSERT_NE(network, nullptr);
        Dir.WriteFile(std::string("Docs/") + c.Path, "content");
        EXPECT_TRUE(Send(*network, c.Folder, "a.txt"));
        EXPECT_FALSE(fs::exists(server.ProjectFolder("Docs") + "/" + c.Path));
        EXPECT_TRUE(Names(Temp()).empty());
        EXPECT_TRUE(network->CheckServerAvailable());  // the connection goes on
    }
    const Logs logs = Queue.Take();
    for (const Case& c : cases) EXPECT_TRUE(HasLine(logs, c.Level, c.Line)) << c.Line;
    EXPECT_FALSE(Mentions(logs, "file transmitted"));
}

// 0x00 0x00 asks for the same frame again; three in a row end the upload
// without a failure line of its own.
TEST_F(UploadTest, RejectedFramesAreSentAgainThreeTimesAtMost) {
    struct Case {
        int Rejections;
        bool Result;
    };
    for (const Case& c : {Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.Rejections);
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "secret", {"Docs"});
        server.AddFault(DevServer::Fault::RejectChunk, 0, c.Rejections);
        server.Start();
        auto network = LoggedInTo(server);
        ASSERT_NE(network, nullptr);
        const std::string bytes = RandomBytes(100000, 4);
        Dir.WriteFile("Docs/r.bin", bytes);
        EXPECT_EQ(Send(*network, "RootFolder", "r.bin"), c.Result);
        EXPECT_EQ(fs::exists(server.ProjectFolder("Docs") + "/r.bin"), c.Result);
        EXPECT_TRUE(Names(Temp()).empty());
    }
    const Logs logs = Queue.Take();
    EXPECT_FALSE(Mentions(logs, "transmission of file"));
    EXPECT_EQ(Count(logs, MessageErrorNotice), 0);
}

// A file that went before it was read is not announced.
TEST_F(UploadTest, VanishedFileEndsTheUploadQuietly) {
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    EXPECT_FALSE(Send(*network, "RootFolder", "gone.txt"));
    EXPECT_TRUE(Names(Server.ProjectFolder("Docs")).empty());
    EXPECT_TRUE(Names(Temp()).empty());
    const Logs logs = Queue.Take();
    EXPECT_TRUE(HasLine(logs, LoglevelWarning, "File not found 'RootFolder/gone.txt'"));
    EXPECT_FALSE(Mentions(logs, "preparing file"));
}

// A file whose size or time is not the one its scan saw has changed since:
// it is refused with a Warning before it is read (handled: the next cycle
// decides on the new version), and nothing is announced.
TEST_F(UploadTest, FileChangedSinceTheScanIsNotAnnounced) {
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    Dir.WriteFile("Docs/grew.txt", "longer than it was");
    Dir.SetTime("Docs/grew.txt", ClientTime);
    const struct {
        long long Size;
        std::int64_t Time;
    } scans[] = {{4, ClientTime}, {18, ClientTime - 1}};
    for (const auto& scan : scans) {
        EXPECT_TRUE(network->SendFile(L"RootFolder", L"grew.txt",
                                      FileTimes::FromUnixSeconds(scan.Time), scan.Size, 0));
    }
    EXPECT_TRUE(Names(Server.ProjectFolder("Docs")).empty());
    EXPECT_TRUE(Names(Temp()).empty());
    const Logs logs = Queue.Take();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const QueueRecorder::Message& m) {
                                return m.Level == LoglevelWarning &&
                                       m.Text == "Project 'Docs': file not sent, it is not the "
                                                 "regular file the scan saw: "
                                                 "'RootFolder/grew.txt' (changed since the scan)";
                            }),
              2);
    EXPECT_FALSE(Mentions(logs, "preparing file"));
}

// --- A client killed in the middle of an upload ---------------------------------

// The child's side of KilledClientLeavesOldOrNewFileOnServer: uploads the
// file again and again until it is killed.
TEST(UploadChild, UploadsUntilKilled) {
    const char* port = std::getenv("ZELVANE_UPLOAD_PORT");
    if (!port) GTEST_SKIP() << "runs as the child of KilledClientLeavesOldOrNewFileOnServer";
    Language.Load(Language_EN);
    CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
    UseDirectLoopback();
    Config.TempFolder = CString::FromUtf8(std::getenv("ZELVANE_UPLOAD_TEMP"));
    CMainDialog silent;
    CProject project;
    for (int round = 0; round < 1000; ++round) {
        bool ready = false;
        auto network = LoopbackNetwork(
            std::atoi(port), CString::FromUtf8(std::getenv("ZELVANE_UPLOAD_KEY")), silent, ready);
        network->SetProjectRootpath(CString::FromUtf8(std::getenv("ZELVANE_UPLOAD_ROOT")));
        CString hash;
        if (!network->Login({L"Docs", L"Project1", L"alice", L"secret", L"laptop"},
                            CConnectionRole::Project, hash, &project)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        while (network->SendFile(L"RootFolder", L"f.bin", FileTimes::FromUnixSeconds(ClientTime),
                                 4 << 20, 0)) {
        }
    }
}

TEST_F(UploadTest, KilledClientLeavesOldOrNewFileOnServer) {
    const std::string fresh = RandomBytes(4 << 20, 11);
    const std::string old = "the old content";
    Dir.WriteFile("Docs/f.bin", fresh);
    Server.Start();
    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Server.WriteProjectFile("Docs", "f.bin", old);
        ChildProcess child(ChildProcess::Built("tests/Upload_test"),
                           {"--gtest_filter=UploadChild.UploadsUntilKilled"},
                           {"ZELVANE_UPLOAD_PORT=" + std::to_string(Server.Port()),
                            "ZELVANE_UPLOAD_KEY=" + Server.Configure().GlobalKey,
                            "ZELVANE_UPLOAD_ROOT=" + Root(), "ZELVANE_UPLOAD_TEMP=" + Temp()});
        ASSERT_TRUE(child.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        child.Signal(SIGKILL);
        child.Wait(std::chrono::seconds(5));
        // The server finishes what the connection left before it frees the
        // project for the next login.
        std::unique_ptr<CNetzwerkHandling> probe;
        for (int i = 0; i < 100 && !probe; ++i) {
            probe = LoggedIn();
            if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(probe, nullptr);
        probe.reset();
        const std::string now = ReadPath(OnServer("f.bin"));
        EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
        EXPECT_EQ(Names(Server.ProjectFolder("Docs")), std::vector<std::string>{"f.bin"});
    }
}

}  // namespace
