// The server's scan result and file downloads, client against the loopback
// home server: what arrives, with which owner, time and permission bits,
// from which zip writers, and without a temporary folder.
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

// --- The server's scan result ---------------------------------------------

TEST_F(DownloadTest, ServerScanResultIsFetchedAndInstalled) {
    Server.Configure().RescanDelayMs = 150;  // the client must poll
    Server.WriteProjectFile("Docs", "a.txt", "12345");
    Server.WriteProjectFile("Docs", "Locked/b.bin", std::string(70000, 'b'));
    Server.Start();
    auto network = LoggedIn();
    // The project borrows the network object that the local pointer owns. It is reset right after
    // the scan, so that it does not keep a pointer to an object that dies with this test.
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(scanner.FetchServerScan());
    // The server holds its result back for 150 ms, so a shorter time would mean the client did not
    // wait for the new scan.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    Project.pNetwork = nullptr;

    tinyxml2::XMLDocument scan;
    ASSERT_EQ(scan.LoadFile((Dir.Path() + "/VUSK_Server_1_Docs.xml").c_str()), tinyxml2::XML_SUCCESS);
    const auto* root = scan.FirstChildElement("Scanresult");
    ASSERT_NE(root, nullptr);
    int folders = 0;
    for (auto* folder = root->FirstChildElement(); folder; folder = folder->NextSiblingElement()) {
        // Folder elements are matched by the start of their name; other children of the root are
        // passed over.
        if (std::string(folder->Name()).rfind("Folder", 0) != 0) continue;
        ++folders;
        const std::string name = folder->FirstChildElement("Foldername")->GetText();
        const auto* file = folder->FirstChildElement("File1");
        ASSERT_NE(file, nullptr);
        const std::string size = file->FirstChildElement("Size")->GetText();
        // This element is expected only for the folder without write permission; for RootFolder it
        // must be absent.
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
    // Without this count a document with no folders would pass, since the loop would check
    // nothing.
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
    // Stands for the result of an earlier scan. It is not XML either, which does not matter: the
    // test only asks whether these bytes survive.
    Dir.WriteFile("VUSK_Server_1_Docs.xml", "previous");
    auto network = LoggedIn();
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    EXPECT_FALSE(scanner.FetchServerScan());
    Project.pNetwork = nullptr;
    // The new result must be judged before it takes the place of the old one; replacing first
    // would lose the previous scan.
    EXPECT_EQ(Dir.ReadFile("VUSK_Server_1_Docs.xml"), "previous");
    EXPECT_TRUE(Names(Temp()).empty());
    const auto logs = QueueRecorder::LogTexts(Queue.Take());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "unable to read server XML for project: 'Docs'"),
              logs.end());
}

// A scan result above its ceiling (512 MiB, lowered here) is dropped with
// one Error line; the previous one stays and nothing is left behind.
TEST_F(DownloadTest, ScanResultAboveItsCeilingKeepsThePreviousOne) {
    // Two hundred names of up to twenty random digits bring the XML well above the lowered ceiling
    // of 2048 bytes. The fixed seed keeps the names the same in each run.
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i)
        Server.WriteProjectFile("Docs", std::to_string(random()) + std::to_string(random()), "x");
    Server.Start();
    Dir.WriteFile("VUSK_Server_1_Docs.xml", "previous");
    // The ceiling belongs to the process and not to this test, so it is set back below; otherwise
    // later scans would fail at 2048 bytes.
    CClientEnvironment::Process().Timing().SetServerScanCeiling(2048);
    auto network = LoggedIn();
    Project.pNetwork = network.get();
    CProjectScanner scanner(&Queue.Dialog, &Project);
    EXPECT_FALSE(scanner.FetchServerScan());
    Project.pNetwork = nullptr;
    CClientEnvironment::Process().Timing().SetServerScanCeiling(0);
    EXPECT_EQ(Dir.ReadFile("VUSK_Server_1_Docs.xml"), "previous");
    EXPECT_TRUE(Names(Temp()).empty());
    // The whole list is compared, so a second Error line for the same event would fail the test.
    EXPECT_EQ(ErrorLines(Queue.Take()),
              std::vector<std::string>{"Project 'Docs': download stopped, the server sent more "
                                       "than the file may hold: 'ServerXML' (limit 2048 bytes)"});
}

// --- Files ----------------------------------------------------------------

const std::string LongFolder(200, 'a');
const std::string LongFolderLocal = LongFolder + "/";
// 250 of the 255 bytes Linux allows in a file name: a working name made by adding more than five
// characters to it could not be created.
const std::string LongFile(250, 'b');
// These point into the strings above, which are defined first and not changed, so the pointers
// stay valid for the table of cases.
const char* const Long200 = LongFolder.c_str();
const char* const Long200Local = LongFolderLocal.c_str();
const char* const Long250 = LongFile.c_str();

TEST_F(DownloadTest, FilesArriveWholeWithOwnerAndTime) {
    // Folder is written with backslashes as it travels; Local has slashes and a closing one, so
    // that File can be appended directly.
    struct Case {
        const char* Folder;   // as the server names it
        const char* Local;    // where it lands below the root
        const char* File;
        std::size_t Size;
        bool Text;
    };
    // The sizes cover an empty file, a single byte, 63999 bytes and one more, and several chunks
    // with a remainder: 3 * 63999 + 17 = 192014.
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
        // Repeated letters pack to almost nothing, random bytes hardly at all, so both short and
        // long transfers occur. The size doubles as the seed.
        const std::string bytes =
            c.Text ? std::string(c.Size, 'x') : RandomBytes(c.Size, static_cast<unsigned>(c.Size));
        Server.WriteProjectFile("Docs", std::string(c.Local) + c.File, bytes);
        // The local folders are made beforehand; the test is about receiving files into folders
        // that exist.
        fs::create_directories(Root() + "/" + c.Local);
    }
    // One target exists already, so replacing a file is covered as well as creating one.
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
        // The file must carry the server's time and not the moment of the download.
        EXPECT_EQ(st.st_mtime, ServerTime);
        EXPECT_EQ(st.st_uid, Owner());
        EXPECT_EQ(st.st_gid, Owner());
    }
    EXPECT_TRUE(Names(Temp()).empty());
    // The expected names are in byte order, capitals before small letters.
    EXPECT_EQ(Names(Root()), (std::vector<std::string>{"Gr\u00f6\u00dfe", "Sub", LongFolder,
                                                       "empty.txt", "one.bin"}));
    const Logs logs = Queue.Take();
    // One message for each received file, neither missing nor doubled.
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
    // The server sends the archives found here, named after the file plus .zip, which lets the
    // test choose method and layout.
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
    // Numbered lines pack well without being all alike. The 70000 random bytes added below do not,
    // so even the packed file is longer than one chunk of 63999 bytes.
    for (int line = 0; text.size() < 150000; ++line) text += "entry line " + std::to_string(line) + "\n";
    std::vector<PythonZip::Archive> archives;
    for (const auto& c : cases) {
        Server.WriteProjectFile("Docs", c.File, text + RandomBytes(70000, 11));
        archives.push_back({Server.ProjectFolder("Docs") + "/" + c.File,
                            prepacked + "/" + c.File + ".zip", c.Method, c.How});
    }
    // Packs the list in one call, before the server starts and can be asked for the files.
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

// A deflated archive whose data is damaged or cut short fails its download
// at the reader: the project file stays as it was, nothing beside it.
TEST_F(DownloadTest, ADamagedOrCutArchiveLeavesTheFileAsItWas) {
    fs::create_directories(Dir.Path() + "/prepacked");
    Server.Configure().PrepackedFolder = Dir.Path() + "/prepacked";
    std::string text;
    for (int line = 0; text.size() < 200000; ++line)
        text += "entry line " + std::to_string(line) + "\n";
    // Kept in alphabetical order, because the list is compared with the folder's names at the end.
    const std::vector<std::string> files = {"cut.txt", "damaged.txt"};
    std::vector<PythonZip::Archive> archives;
    for (const std::string& file : files) {
        Server.WriteProjectFile("Docs", file, text);
        Dir.WriteFile("Docs/" + file, "old");
        archives.push_back({Server.ProjectFolder("Docs") + "/" + file,
                            Dir.Path() + "/prepacked/" + file + ".zip", "deflated"});
    }
    ASSERT_TRUE(PythonZip::Pack(archives));
    const std::string cut = Dir.ReadFile("prepacked/cut.txt.zip");
    // Half the archive is gone, so the compressed data stops before its end.
    Dir.WriteFile("prepacked/cut.txt.zip", cut.substr(0, cut.size() / 2));
    // The entry's first deflate block made the last, of the reserved type.
    std::string damaged = Dir.ReadFile("prepacked/damaged.txt.zip");
    // Read as unsigned bytes: a plain char of 0x80 or more could turn negative and spoil the sum
    // below.
    const auto* h = reinterpret_cast<const unsigned char*>(damaged.data());
    // A zip entry starts with a 30-byte header that holds the lengths of the name at 26 and of the
    // extra field at 28, low byte first; the data follows both. For damaged.txt without an extra
    // field that is 30 + 11 = 41. The value 0x07 has its three low bits set: last block, type 3,
    // which deflate reserves.
    damaged[30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8)] = 0x07;
    Dir.WriteFile("prepacked/damaged.txt.zip", damaged);
    Server.Start();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // A new connection for each file, so that the first failure cannot be the cause of the
        // second.
        auto network = LoggedIn();
        const long long size = static_cast<long long>(text.size());
        EXPECT_FALSE(Receive(*network, "RootFolder", file.c_str(), size));
        EXPECT_EQ(Dir.ReadFile("Docs/" + file), "old");
    }
    EXPECT_EQ(Names(Root()), files);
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
    // Three megabytes that hardly pack, so the lost connection leaves a good part of the file
    // unsent.
    const std::string random = RandomBytes(3 << 20, 21);
    const std::string text(2 << 20, 't');
    Server.WriteProjectFile("Docs", "random.bin", random);
    Server.WriteProjectFile("Docs", "text.txt", text);
    // The server announces the digest of its file and sends other bytes.
    Server.WriteProjectFile("Docs", "wrong.txt", "announced content");
    const std::string other = Dir.Path() + "/other";
    // Also 17 bytes, like the announced content. The size check cannot notice the exchange, so the
    // digest of the whole file has to.
    Dir.WriteFile("other", "something else!!!");
    ASSERT_TRUE(PythonZip::Pack({{other, prepacked + "/wrong.txt.zip", "deflated"}}));
    // One strike, used up by the first download of random.bin; the later one runs undisturbed.
    Server.AddFault(DevServer::Fault::DropInFile, 0, 1);
    Server.Start();
    // This folder is not created, so a download that needed a temporary file would fail here.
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
    // Runs on the connection that carried the refused wrong.txt, which must therefore still be
    // usable.
    EXPECT_TRUE(Receive(*network, "RootFolder", "random.bin", static_cast<long long>(random.size())));
    EXPECT_TRUE(Receive(*network, "RootFolder", "text.txt", static_cast<long long>(text.size())));
    EXPECT_TRUE(Dir.ReadFile("Docs/random.bin") == random);
    EXPECT_TRUE(Dir.ReadFile("Docs/text.txt") == text);
    EXPECT_EQ(Names(Root()), (std::vector<std::string>{"random.bin", "text.txt", "wrong.txt"}));
    // The client must not quietly create the folder it was told to use.
    EXPECT_FALSE(fs::exists(Dir.Path() + "/missing"));
}

// A received file keeps the permission bits of the file it replaces, never
// its set-user-ID, set-group-ID or sticky bit: the server filled it.
TEST_F(DownloadTest, AReplacedFileKeepsOnlyItsPermissionBits) {
    // The special bits are the first octal digit: 04755 loses its 4 and becomes 0755. A file
    // without a local predecessor gets 0644.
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
        // Set with chmod, because a mode given at creation would be reduced by the process's
        // umask.
        ASSERT_EQ(::chmod((Root() + "/" + c.File).c_str(), c.Before), 0);
    }
    Server.Start();
    auto network = LoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(Receive(*network, "RootFolder", c.File, 15));
        struct stat st {};
        ASSERT_EQ(::stat((Root() + "/" + c.File).c_str(), &st), 0);
        // The mask 07777 drops the file type but keeps the three special bits, so one that
        // survived would show up here.
        EXPECT_EQ(st.st_mode & 07777, c.After);
    }
}

// The server answers keep-alives; the client does not wait for that
// answer and drops it before its next request, whenever it arrives.
TEST_F(DownloadTest, ALateKeepAliveAnswerDoesNotDisturbTheNextDownload) {
    Server.WriteProjectFile("Docs", "f.txt", "content");
    Server.Start();
    auto network = LoggedIn();
    // Several rounds on one connection, since an answer left unread would be mistaken for the
    // reply to a following request.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(network->CommandKeepAlive());
        EXPECT_TRUE(Receive(*network, "RootFolder", "f.txt", 7));
    }
    EXPECT_EQ(Dir.ReadFile("Docs/f.txt"), "content");
    // Levels below Info are the more serious ones. The dropped answers must not be reported as a
    // problem, even though the downloads succeed.
    for (const auto& m : Queue.Take())
        EXPECT_FALSE(m.ID == MessageLog && m.Level < LoglevelInfo) << m.Text;
}

}  // namespace
