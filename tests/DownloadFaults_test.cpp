// Downloads when things go wrong: faults of the server, a stop while the
// client waits, more bytes than announced, names that would lead outside
// the root, and a client killed in the middle of a download.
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
#include "support/DownloadStand.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/PythonZip.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"

namespace fs = std::filesystem;

namespace {

// Makes the server or its data misbehave during a download and checks what the client leaves on
// disc: the old file or the complete new one, with nothing beside it. Faults and project files are
// set on the server before it starts; a logged-in network object then receives files, and the
// tests compare its result with the project root, the temporary folder and the queued messages.
// The last test needs a process it can kill, so it runs DownloadChild from the test program as a
// child and passes the connection data through environment variables.
struct FaultCase {
    const char* Name;
    DevServer::Fault Kind;
    // Number of strikes handed to AddFault. The NeverReady row passes 0, since that fault has to
    // last for as long as the client asks.
    int Times;
    // True if the new bytes must replace the local file; false if the old content must stay.
    bool Arrives;
};

TEST_F(DownloadTest, ServerFaultsDuringADownload) {
    // The first two rows pin the retry limit from both sides: a download survives two wrong chunk
    // digests and fails at the third.
    const FaultCase cases[] = {
        {"two wrong chunk digests are asked for again", DevServer::Fault::ChunkWrongMD5, 2, true},
        {"three wrong chunk digests fail", DevServer::Fault::ChunkWrongMD5, 3, false},
        {"readiness answers before chunks are skipped", DevServer::Fault::ReadyBeforeChunk, 3,
         true},
        {"a file never ready ends at the limit", DevServer::Fault::NeverReady, 0, false},
        {"a connection lost in the middle of the file", DevServer::Fault::DropInFile, 1, false},
    };
    // Random bytes hardly shrink when packed, so about 4 * 63999 = 255996 bytes cross the
    // connection in several chunks and a drop can fall inside the file.
    const std::string bytes = RandomBytes(4 * 63999, 7);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row gets its own server in place of the fixture's, so strikes left over from one
        // fault cannot reach the next row.
        DevServer server;
        server.AddProject("Docs");
        server.AddUser("alice", "secret", {"Docs"});
        server.AddFault(c.Kind, 0, c.Times);
        server.WriteProjectFile("Docs", "f.bin", bytes);
        server.Start();
        // Known old content lets a failed download be told from one that emptied or half replaced
        // the file.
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
    // Raised to a minute, well beyond the ten seconds checked below, so that a quick end can come
    // only from the termination flag.
    CClientEnvironment::Process().Timing().SetReadyWaitLimit(60000);
    Server.AddFault(DevServer::Fault::NeverReady);
    Server.WriteProjectFile("Docs", "f.txt", "content");
    Server.Start();
    auto network = LoggedIn();
    const auto started = std::chrono::steady_clock::now();
    // Sets the flag from a second thread, because this one is blocked in Receive by then.
    std::thread terminate([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TerminateApp = true;
    });
    EXPECT_FALSE(Receive(*network, "RootFolder", "f.txt", 7));
    // Joined before the flag is cleared; otherwise a late thread could set it again and stop the
    // downloads of later tests. Receive is checked with EXPECT so that the join is reached on
    // failure too: destroying a thread that was not joined ends the process.
    terminate.join();
    TerminateApp = false;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(Names(Root()).empty());
    EXPECT_TRUE(Names(Temp()).empty());
}

// A server that sends more than it announced cannot fill the disc: the
// packed chunks stop at the announced size + 1/64 + 1 MiB, unpacking at the
// announced size, each with one Error line; the connection still serves
// the next file.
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
    const std::string after = RandomBytes(200000, 9);
    Server.WriteProjectFile("Docs", "after.bin", after);
    Server.Start();
    auto network = LoggedIn();
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        // Both files are announced with 1000 bytes, far below their real 1 MiB and 3 MiB.
        EXPECT_FALSE(Receive(*network, "RootFolder", c.File, 1000));
        EXPECT_TRUE(Names(Root()).empty());
        EXPECT_TRUE(Names(Temp()).empty());
        lines.push_back(c.Line);
    }
    // Comparing the whole list proves one Error line per file, in order, and no other.
    EXPECT_EQ(ErrorLines(Queue.Take()), lines);
    // Same connection as the two stopped downloads, so leftover chunks of theirs must not be taken
    // for this file.
    ASSERT_TRUE(Receive(*network, "RootFolder", "after.bin", static_cast<long long>(after.size())));
    // Compared inside EXPECT_TRUE so that a failure does not print 200000 random bytes.
    EXPECT_TRUE(ReadPath(Root() + "/after.bin") == after);
}

// --- Names from the server --------------------------------------------------

TEST_F(DownloadTest, HostileNamesWriteNothingOutsideTheRoot) {
    struct Case {
        const char* Folder;
        const char* File;
    };
    // A backslash separates folders in names from the server. Besides climbing and absolute names,
    // the rows hold an empty part between two backslashes, a line break, a single dot and paths
    // through a symbolic link.
    const Case cases[] = {
        {"..", "x"},             {"a\\..\\..", "x"},  {"RootFolder", "..\\x"},
        {"/etc", "x"},           {"RootFolder", "/etc/x"},
        {"RootFolder", "new\nline"}, {"a\\\\b", "x"},   {"link", "x"},
        {"link\\inner", "x"},    {"RootFolder", "."},
    };
    const std::string outside = Dir.Path() + "/outside";
    // The inner folder exists, so the row link\inner would find a real place to write if the link
    // were followed.
    fs::create_directories(outside + "/inner");
    fs::create_directory_symlink(outside, Root() + "/link");
    // The server does hold a file x, so a refusal has to come from the name and not from a missing
    // file.
    Server.WriteProjectFile("Docs", "x", "payload");
    Server.Start();
    auto network = LoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Folder) + " / " + c.File);
        TempDir dir;
        // A queue for each row, so that the count of one error belongs to that row alone.
        QueueRecorder queue(dir.Path());
        network->SetDlgPointerForMessages(&queue.Dialog);
        EXPECT_FALSE(Receive(*network, c.Folder, c.File, 7));
        const auto errors = ErrorLines(queue.Take());
        ASSERT_EQ(errors.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(errors[0].rfind("name from server refused, it would lead outside the project "
                                  "folder: '",
                                  0),
                  0u)
            << errors[0];
        // A line break in a name must not split the log entry in two.
        EXPECT_EQ(errors[0].find('\n'), std::string::npos);
    }
    // The network object still points at the last row's dialog, which is gone after the loop.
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
    // Replaces the pause after a failed login with nothing, so that the retries below stay quick.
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
            // The server may still count an earlier connection as synchronising the project and
            // refuse this one, so the login is tried again shortly after.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Repeats until a download fails, so the kill can strike at any stage, including the
        // replacement of the file. The size must match the 4 MiB the parent puts on the server.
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
    // The fixed seed gives the same series of delays in each run.
    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Dir.WriteFile("Docs/f.bin", old);
        // Starts the test program again, filtered to the one test that acts as the child.
        ChildProcess child(ChildProcess::Built("tests/Download_test"),
                           {"--gtest_filter=DownloadChild.DownloadsUntilKilled"},
                           {"ZELVANE_DOWNLOAD_PORT=" + std::to_string(Server.Port()),
                            "ZELVANE_DOWNLOAD_KEY=" + Server.Configure().GlobalKey,
                            "ZELVANE_DOWNLOAD_ROOT=" + Root(), "ZELVANE_DOWNLOAD_TEMP=" + Temp()});
        ASSERT_TRUE(child.Start());
        // Between 50 and 449 ms, so the six kills fall at different points.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        // SIGKILL cannot be caught, so the client gets no chance to tidy up.
        child.Signal(SIGKILL);
        // The child must be gone before the file is read, or it could still change it during the
        // checks.
        child.Wait(std::chrono::seconds(5));
        const std::string now = Dir.ReadFile("Docs/f.bin");
        EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
        // Even a killed client may leave no partial file beside the target.
        EXPECT_EQ(Names(Root()), std::vector<std::string>{"f.bin"});
    }
    // Nothing was written there, so a killed client left nothing there.
    EXPECT_TRUE(Names(Temp()).empty());
}

}  // namespace
