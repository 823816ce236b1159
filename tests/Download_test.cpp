// The server's scan result and file downloads, client against the loopback
// home server: what arrives, what the faults of the server do, what names
// from the server may not do, and what a killed client leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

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
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CTempFolder.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/PythonZip.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"

namespace fs = std::filesystem;

namespace {

using Logs = std::vector<QueueRecorder::Message>;
constexpr std::int64_t ServerTime = 1600000000;  // the time the tests hand over

std::vector<std::string> ErrorLines(const Logs& All) {
    std::vector<std::string> lines;
    for (const auto& m : All)
        if (m.ID == MessageLog && m.Level == LoglevelError) lines.push_back(m.Text);
    return lines;
}

class DownloadTest : public LoggedInProject {
protected:
    void SetUp() override {
        ReadOnlyFolders = {"Locked"};
        LoggedInProject::SetUp();
        CClientEnvironment::Process().Timing().SetReadyWaitLimit(400);
        Config.StateFolder = CString::FromUtf8(Dir.Path());
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetReadyWaitLimit(0);
        LoggedInProject::TearDown();
    }

    // Logged in, with downloads given to Owner().
    std::unique_ptr<CNetzwerkHandling> LoggedIn() {
        auto network = LoggedInTo(Server);
        EXPECT_NE(network, nullptr);
        if (network) network->SetLinuxIDs(Owner(), Owner());
        return network;
    }

    // Root can give files away: they then belong to another account.
    static unsigned Owner() { return ::geteuid() == 0 ? 4321 : ::geteuid(); }

    bool Receive(CNetzwerkHandling& Network, const char* Folder, const char* File,
                 long long Size) {
        return Network.ReceiveFile(CString::FromUtf8(Folder), CString::FromUtf8(File), Size,
                                   FileTimes::FromUnixSeconds(ServerTime), 0, 0, false);
    }
};

// --- The server's scan result ---------------------------------------------

TEST_F(DownloadTest, ServerScanResultIsFetchedAndInstalled) {
    Server.Configure().RescanDelayMs = 150;  // the client must poll
    Server.WriteProjectFile("Docs", "a.txt", "12345");
    Server.WriteProjectFile("Docs", "Locked/b.bin", std::string(70000, 'b'));
    Server.Start();
    auto network = LoggedIn();
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(scanner.FetchServerScan());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    Project.pNetwork = nullptr;

    tinyxml2::XMLDocument scan;
    ASSERT_EQ(scan.LoadFile((Dir.Path() + "/VUSK_Server_1_Docs.xml").c_str()), tinyxml2::XML_SUCCESS);
    const auto* root = scan.FirstChildElement("Scanresult");
    ASSERT_NE(root, nullptr);
    int folders = 0;
    for (auto* folder = root->FirstChildElement(); folder; folder = folder->NextSiblingElement()) {
        if (std::string(folder->Name()).rfind("Folder", 0) != 0) continue;
        ++folders;
        const std::string name = folder->FirstChildElement("Foldername")->GetText();
        const auto* file = folder->FirstChildElement("File1");
        ASSERT_NE(file, nullptr);
        const std::string size = file->FirstChildElement("Size")->GetText();
        const auto* write = folder->FirstChildElement("FolderWrite");
        if (name == "RootFolder") {
            EXPECT_EQ(size, "5");
            EXPECT_EQ(write, nullptr);
        } else {
            EXPECT_EQ(name, "Locked");
            EXPECT_EQ(size, "70000");
            ASSERT_NE(write, nullptr);
            EXPECT_STREQ(write->GetText(), "false");
        }
    }
    EXPECT_EQ(folders, 2);
    EXPECT_TRUE(Names(Temp()).empty());
    const auto logs = QueueRecorder::LogTexts(Queue.Take());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "New scan started on server for project 'Docs'"),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "preparing server XML result file"), logs.end());
}

TEST_F(DownloadTest, ScanResultThatIsNotXMLKeepsThePreviousOne) {
    Server.AddFault(DevServer::Fault::ScanNotXML);
    Server.Start();
    Dir.WriteFile("VUSK_Server_1_Docs.xml", "previous");
    auto network = LoggedIn();
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    EXPECT_FALSE(scanner.FetchServerScan());
    Project.pNetwork = nullptr;
    EXPECT_EQ(Dir.ReadFile("VUSK_Server_1_Docs.xml"), "previous");
    EXPECT_TRUE(Names(Temp()).empty());
    const auto logs = QueueRecorder::LogTexts(Queue.Take());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "unable to read server XML for project: 'Docs'"),
              logs.end());
}

// A scan result above its ceiling (512 MiB, lowered here) is dropped with
// one Error line; the previous one stays and nothing is left behind.
TEST_F(DownloadTest, ScanResultAboveItsCeilingKeepsThePreviousOne) {
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i)
        Server.WriteProjectFile("Docs", std::to_string(random()) + std::to_string(random()), "x");
    Server.Start();
    Dir.WriteFile("VUSK_Server_1_Docs.xml", "previous");
    CClientEnvironment::Process().Timing().SetServerScanCeiling(2048);
    auto network = LoggedIn();
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    EXPECT_FALSE(scanner.FetchServerScan());
    Project.pNetwork = nullptr;
    CClientEnvironment::Process().Timing().SetServerScanCeiling(0);
    EXPECT_EQ(Dir.ReadFile("VUSK_Server_1_Docs.xml"), "previous");
    EXPECT_TRUE(Names(Temp()).empty());
    EXPECT_EQ(ErrorLines(Queue.Take()),
              std::vector<std::string>{"Project 'Docs': download stopped, the server sent more "
                                       "than the file may hold: 'ServerXML' (limit 2048 bytes)"});
}

// --- Files ----------------------------------------------------------------

const std::string LongFolder(200, 'a');
const std::string LongFolderLocal = LongFolder + "/";
const std::string LongFile(250, 'b');
const char* const Long200 = LongFolder.c_str();
const char* const Long200Local = LongFolderLocal.c_str();
const char* const Long250 = LongFile.c_str();

TEST_F(DownloadTest, FilesArriveWholeWithOwnerAndTime) {
    struct Case {
        const char* Folder;   // as the server names it
        const char* Local;    // where it lands below the root
        const char* File;
        std::size_t Size;
        bool Text;
    };
    const Case cases[] = {
        {"RootFolder", "", "empty.txt", 0, true},
        {"RootFolder", "", "one.bin", 1, false},
        {"Sub", "Sub/", "chunk.bin", 63999, false},
        {"Sub", "Sub/", "chunk-and-one.bin", 64000, false},
        {"Sub\\Deep", "Sub/Deep/", "several.bin", 3 * 63999 + 17, false},
        {"Sub\\Deep", "Sub/Deep/", "text.txt", 200000, true},
        // Characters and bytes differ; the counts travel modulo 256.
        {"Gr\u00f6\u00dfe", "Gr\u00f6\u00dfe/", "na\u00efve \u00fc.txt", 10, true},
        {Long200, Long200Local, Long250, 10, true},
    };
    for (const Case& c : cases) {
        const std::string bytes =
            c.Text ? std::string(c.Size, 'x') : RandomBytes(c.Size, static_cast<unsigned>(c.Size));
        Server.WriteProjectFile("Docs", std::string(c.Local) + c.File, bytes);
        fs::create_directories(Root() + "/" + c.Local);
    }
    Dir.WriteFile("Docs/Sub/chunk.bin", "old content");
    Server.Start();
    auto network = LoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string local = Root() + "/" + c.Local + c.File;
        ASSERT_TRUE(Receive(*network, c.Folder, c.File, static_cast<long long>(c.Size)));
        EXPECT_EQ(ReadPath(local),
                  ReadPath(Server.ProjectFolder("Docs") + "/" + c.Local + c.File));
        struct stat st {};
        ASSERT_EQ(::stat(local.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, ServerTime);
        EXPECT_EQ(st.st_uid, Owner());
        EXPECT_EQ(st.st_gid, Owner());
    }
    EXPECT_TRUE(Names(Temp()).empty());
    EXPECT_EQ(Names(Root()), (std::vector<std::string>{"Gr\u00f6\u00dfe", "Sub", LongFolder,
                                                       "empty.txt", "one.bin"}));
    const Logs logs = Queue.Take();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& m) { return m.ID == MessageFilesReceived; }),
              static_cast<long>(std::size(cases)));
}

// Archives the server's zip library may write and Debian's libzip cannot
// read (LZMA), made here by Python's zipfile, unpack while they arrive and
// install like any other.
TEST_F(DownloadTest, ArchivesOfAnotherZipWriterInstall) {
    const std::string prepacked = Dir.Path() + "/prepacked";
    fs::create_directories(prepacked);
    Server.Configure().PrepackedFolder = prepacked;
    const struct {
        const char* File;
        const char* Method;
        PythonZip::Layout How;
    } cases[] = {
        {"lzma.txt", "lzma", PythonZip::Layout::Plain},
        {"lzma-streamed.txt", "lzma", PythonZip::Layout::Streamed},
        {"bzip2.txt", "bzip2", PythonZip::Layout::Plain},
        {"zip64.bin", "deflated", PythonZip::Layout::Zip64},
        // Its end is known only from the size the scan announced.
        {"stored-streamed.bin", "stored", PythonZip::Layout::Streamed},
    };
    std::string text;
    for (int line = 0; text.size() < 150000; ++line) text += "entry line " + std::to_string(line) + "\n";
    std::vector<PythonZip::Archive> archives;
    for (const auto& c : cases) {
        Server.WriteProjectFile("Docs", c.File, text + RandomBytes(70000, 11));
        archives.push_back({Server.ProjectFolder("Docs") + "/" + c.File,
                            prepacked + "/" + c.File + ".zip", c.Method, c.How});
    }
    ASSERT_TRUE(PythonZip::Pack(archives));
    Server.Start();
    auto network = LoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const long long size = static_cast<long long>(text.size() + 70000);
        ASSERT_TRUE(Receive(*network, "RootFolder", c.File, size));
        EXPECT_TRUE(ReadPath(Root() + "/" + c.File) ==
                    ReadPath(Server.ProjectFolder("Docs") + "/" + c.File));
    }
    EXPECT_TRUE(Names(Temp()).empty());
}

// A download is unpacked straight into its target's folder: it runs with
// no temporary folder at all, and a failed one (a wrong digest of the
// whole file, a connection lost) leaves the project file as it was and
// nothing beside it.
TEST_F(DownloadTest, DownloadsNeedNoTemporaryFolder) {
    const std::string prepacked = Dir.Path() + "/prepacked";
    fs::create_directories(prepacked);
    Server.Configure().PrepackedFolder = prepacked;
    const std::string random = RandomBytes(3 << 20, 21);
    const std::string text(2 << 20, 't');
    Server.WriteProjectFile("Docs", "random.bin", random);
    Server.WriteProjectFile("Docs", "text.txt", text);
    // The server announces the digest of its file and sends other bytes.
    Server.WriteProjectFile("Docs", "wrong.txt", "announced content");
    const std::string other = Dir.Path() + "/other";
    Dir.WriteFile("other", "something else!!!");
    ASSERT_TRUE(PythonZip::Pack({{other, prepacked + "/wrong.txt.zip", "deflated"}}));
    Server.AddFault(DevServer::Fault::DropInFile, 0, 1);
    Server.Start();
    Config.TempFolder = CString::FromUtf8(Dir.Path() + "/missing");
    Dir.WriteFile("Docs/random.bin", "old random");
    Dir.WriteFile("Docs/wrong.txt", "old wrong");
    auto network = LoggedIn();
    EXPECT_FALSE(Receive(*network, "RootFolder", "random.bin", static_cast<long long>(random.size())));
    EXPECT_EQ(Dir.ReadFile("Docs/random.bin"), "old random");
    network = LoggedIn();  // the fault closed the connection
    EXPECT_FALSE(Receive(*network, "RootFolder", "wrong.txt", 17));
    EXPECT_EQ(Dir.ReadFile("Docs/wrong.txt"), "old wrong");
    EXPECT_EQ(Names(Root()), (std::vector<std::string>{"random.bin", "wrong.txt"}));
    EXPECT_TRUE(Receive(*network, "RootFolder", "random.bin", static_cast<long long>(random.size())));
    EXPECT_TRUE(Receive(*network, "RootFolder", "text.txt", static_cast<long long>(text.size())));
    EXPECT_TRUE(Dir.ReadFile("Docs/random.bin") == random);
    EXPECT_TRUE(Dir.ReadFile("Docs/text.txt") == text);
    EXPECT_EQ(Names(Root()), (std::vector<std::string>{"random.bin", "text.txt", "wrong.txt"}));
    EXPECT_FALSE(fs::exists(Dir.Path() + "/missing"));
}

// A received file keeps the permission bits of the file it replaces, never
// its set-user-ID, set-group-ID or sticky bit: the server filled it.
TEST_F(DownloadTest, AReplacedFileKeepsOnlyItsPermissionBits) {
    const struct {
        const char* File;
        mode_t Before;  // 0: no local file
        mode_t After;
    } cases[] = {
        {"setuid", 04755, 0755}, {"setgid", 02750, 0750}, {"sticky", 01777, 0777},
        {"plain", 0640, 0640},   {"new", 0, 0644},
    };
    for (const auto& c : cases) {
        Server.WriteProjectFile("Docs", c.File, "from the server");
        if (c.Before == 0) continue;
        Dir.WriteFile(std::string("Docs/") + c.File, "local");
        ASSERT_EQ(::chmod((Root() + "/" + c.File).c_str(), c.Before), 0);
    }
    Server.Start();
    auto network = LoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(Receive(*network, "RootFolder", c.File, 15));
        struct stat st {};
        ASSERT_EQ(::stat((Root() + "/" + c.File).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.After);
    }
}

// The server answers keep-alives; the client does not wait for that
// answer and drops it before its next request, whenever it arrives.
TEST_F(DownloadTest, ALateKeepAliveAnswerDoesNotDisturbTheNextDownload) {
    Server.WriteProjectFile("Docs", "f.txt", "content");
    Server.Start();
    auto network = LoggedIn();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(network->CommandKeepAlive());
        EXPECT_TRUE(Receive(*network, "RootFolder", "f.txt", 7));
    }
    EXPECT_EQ(Dir.ReadFile("Docs/f.txt"), "content");
    for (const auto& m : Queue.Take())
        EXPECT_FALSE(m.ID == MessageLog && m.Level < LoglevelInfo) << m.Text;
}

struct FaultCase {
    const char* Name;
    DevServer::Fault Kind;
    int Times;
    bool Arrives;
};

TEST_F(DownloadTest, ServerFaultsDuringADownload) {
    const FaultCase cases[] = {
        {"two wrong chunk digests are asked for again", DevServer::Fault::ChunkWrongMD5, 2, true},
        {"three wrong chunk digests fail", DevServer::Fault::ChunkWrongMD5, 3, false},
        {"readiness answers before chunks are skipped", DevServer::Fault::ReadyBeforeChunk, 3,
         true},
        {"a file never ready ends at the limit", DevServer::Fault::NeverReady, 0, false},
        {"a connection lost in the middle of the file", DevServer::Fault::DropInFile, 1, false},
    };
    const std::string bytes = RandomBytes(4 * 63999, 7);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "secret", {"Docs"});
        server.AddFault(c.Kind, 0, c.Times);
        server.WriteProjectFile("Docs", "f.bin", bytes);
        server.Start();
        Dir.WriteFile("Docs/f.bin", "old");
        bool ready = false;
        auto network = LoopbackNetwork(server.Port(), CString::FromUtf8(server.Configure().GlobalKey),
                                       Queue.Dialog, ready);
        network->SetProjectRootpath(Project.Rootpath);
        CString hash;
        ASSERT_TRUE(network->Login({L"Docs", L"Project1", L"alice", L"secret", L"laptop"},
                                   CConnectionRole::Project, hash, &Project));
        EXPECT_EQ(Receive(*network, "RootFolder", "f.bin", static_cast<long long>(bytes.size())),
                  c.Arrives);
        EXPECT_EQ(Dir.ReadFile("Docs/f.bin"), c.Arrives ? bytes : "old");
        EXPECT_EQ(Names(Root()), std::vector<std::string>{"f.bin"});
        EXPECT_TRUE(Names(Temp()).empty());
    }
}

// The long wait for a file that is never ready ends when the client ends.
TEST_F(DownloadTest, TerminationEndsTheWaitForReadiness) {
    CClientEnvironment::Process().Timing().SetReadyWaitLimit(60000);
    Server.AddFault(DevServer::Fault::NeverReady);
    Server.WriteProjectFile("Docs", "f.txt", "content");
    Server.Start();
    auto network = LoggedIn();
    const auto started = std::chrono::steady_clock::now();
    std::thread terminate([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TerminateApp = true;
    });
    EXPECT_FALSE(Receive(*network, "RootFolder", "f.txt", 7));
    terminate.join();
    TerminateApp = false;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(Names(Root()).empty());
    EXPECT_TRUE(Names(Temp()).empty());
}

// A server that sends more than it announced cannot fill the disc: the
// packed chunks stop at the announced size + 1/64 + 1 MiB, unpacking at the
// announced size, each with one Error line.
TEST_F(DownloadTest, ADownloadStopsBeyondItsAnnouncedSize) {
    struct Case {
        const char* File;
        std::string Bytes;
        const char* Line;
    };
    const Case cases[] = {
        {"text.txt", std::string(1 << 20, 'z'),  // packs into a few kilobytes
         "Project 'Docs': download stopped, the server sent more than the file may hold: "
         "'text.txt' (limit 1000 bytes)"},
        // Stored: the entry's header names its size, and the first chunk ends
        // the download.
        {"random.bin", RandomBytes(3 << 20, 8),
         "Project 'Docs': download stopped, the server sent more than the file may hold: "
         "'random.bin' (limit 1000 bytes)"},
    };
    for (const Case& c : cases) Server.WriteProjectFile("Docs", c.File, c.Bytes);
    Server.Start();
    auto network = LoggedIn();
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        EXPECT_FALSE(Receive(*network, "RootFolder", c.File, 1000));
        EXPECT_TRUE(Names(Root()).empty());
        EXPECT_TRUE(Names(Temp()).empty());
        lines.push_back(c.Line);
    }
    EXPECT_EQ(ErrorLines(Queue.Take()), lines);
}

// --- Names from the server --------------------------------------------------

TEST_F(DownloadTest, HostileNamesWriteNothingOutsideTheRoot) {
    struct Case {
        const char* Folder;
        const char* File;
    };
    const Case cases[] = {
        {"..", "x"},             {"a\\..\\..", "x"},  {"RootFolder", "..\\x"},
        {"/etc", "x"},           {"RootFolder", "/etc/x"},
        {"RootFolder", "new\nline"}, {"a\\\\b", "x"},   {"link", "x"},
        {"link\\inner", "x"},    {"RootFolder", "."},
    };
    const std::string outside = Dir.Path() + "/outside";
    fs::create_directories(outside + "/inner");
    fs::create_directory_symlink(outside, Root() + "/link");
    Server.WriteProjectFile("Docs", "x", "payload");
    Server.Start();
    auto network = LoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Folder) + " / " + c.File);
        TempDir dir;
        QueueRecorder queue(dir.Path());
        network->SetDlgPointerForMessages(&queue.Dialog);
        EXPECT_FALSE(Receive(*network, c.Folder, c.File, 7));
        const auto errors = ErrorLines(queue.Take());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("name from server refused, it would lead outside the project "
                                  "folder: '",
                                  0),
                  0u)
            << errors[0];
        EXPECT_EQ(errors[0].find('\n'), std::string::npos);
    }
    network->SetDlgPointerForMessages(&Queue.Dialog);
    EXPECT_EQ(Names(outside), std::vector<std::string>{"inner"});
    EXPECT_TRUE(Names(outside + "/inner").empty());
    EXPECT_EQ(Names(Root()), std::vector<std::string>{"link"});
    EXPECT_TRUE(Names(Temp()).empty());
}

// --- A client killed in the middle of a download ------------------------------

// The child's side of KilledClientLeavesOldOrNewFile: downloads the file
// again and again until it is killed.
TEST(DownloadChild, DownloadsUntilKilled) {
    const char* port = std::getenv("ZELVANE_DOWNLOAD_PORT");
    if (!port) GTEST_SKIP() << "runs as the child of KilledClientLeavesOldOrNewFile";
    Language.Load(Language_EN);
    CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
    UseDirectLoopback();
    Config.TempFolder = CString::FromUtf8(std::getenv("ZELVANE_DOWNLOAD_TEMP"));
    CMainDialog silent;
    CProject project;
    for (int round = 0; round < 1000; ++round) {
        bool ready = false;
        auto network = LoopbackNetwork(std::atoi(port), CString::FromUtf8(std::getenv("ZELVANE_DOWNLOAD_KEY")),
                                       silent, ready);
        network->SetProjectRootpath(CString::FromUtf8(std::getenv("ZELVANE_DOWNLOAD_ROOT")));
        CString hash;
        if (!network->Login({L"Docs", L"Project1", L"alice", L"secret", L"laptop"},
                            CConnectionRole::Project, hash, &project)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        while (network->ReceiveFile(L"RootFolder", L"f.bin", 4 << 20,
                                    FileTimes::FromUnixSeconds(ServerTime), 0, 0, false)) {
        }
    }
}

TEST_F(DownloadTest, KilledClientLeavesOldOrNewFile) {
    const std::string fresh = RandomBytes(4 << 20, 11);
    const std::string old = "the old content";
    Server.WriteProjectFile("Docs", "f.bin", fresh);
    Server.Start();
    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Dir.WriteFile("Docs/f.bin", old);
        ChildProcess child(ChildProcess::Built("tests/Download_test"),
                           {"--gtest_filter=DownloadChild.DownloadsUntilKilled"},
                           {"ZELVANE_DOWNLOAD_PORT=" + std::to_string(Server.Port()),
                            "ZELVANE_DOWNLOAD_KEY=" + Server.Configure().GlobalKey,
                            "ZELVANE_DOWNLOAD_ROOT=" + Root(), "ZELVANE_DOWNLOAD_TEMP=" + Temp()});
        ASSERT_TRUE(child.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        child.Signal(SIGKILL);
        child.Wait(std::chrono::seconds(5));
        const std::string now = Dir.ReadFile("Docs/f.bin");
        EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
        EXPECT_EQ(Names(Root()), std::vector<std::string>{"f.bin"});
    }
    // Nothing was written there, so a killed client left nothing there.
    EXPECT_TRUE(Names(Temp()).empty());
}

}  // namespace
