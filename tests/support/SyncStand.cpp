/*
 * Builds a client folder, a started server and one project record, then drives the client's
 * scanner through a full synchronisation between them. Put and the baselines lay out the starting
 * state on disk. Cycle scans, runs an optional step, synchronises with a second optional step
 * beside it, and keeps the scanner's figures for the getters. Configuration, timing limits,
 * transfer slots and the dialog pointer are shared by the whole process: the constructor sets them
 * and the destructor undoes part of that, so two stands alive together would disturb each other.
 */
#include "support/SyncStand.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/CTransferSlots.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/FileTime.h"
#include "support/LoopbackClient.h"

namespace fs = std::filesystem;

namespace {

// Converts a scan path for use on disk: "A\B\f.txt" becomes "A/B/f.txt". Path is a copy, so the
// caller's string keeps its backslashes.
std::string SlashPath(std::string Path) {
    for (char& c : Path)
        if (c == '\\') c = '/';
    return Path;
}

// Cuts at the last backslash, so "A\B\f.txt" gives folder "A\B" and file "f.txt". A path without
// one gets the folder name "RootFolder", and the baseline lists it under that name.
void SplitPath(const std::string& Path, std::string& Folder, std::string& File) {
    const std::size_t cut = Path.rfind('\\');
    Folder = cut == std::string::npos ? "RootFolder" : Path.substr(0, cut);
    File = cut == std::string::npos ? Path : Path.substr(cut + 1);
}

// The folder itself stays, because the stand creates its folders once, in the constructor, and
// goes on using them.
void EmptyFolder(const std::string& Folder) {
    for (const auto& entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
}

}  // namespace

// The recorder's initialiser already uses Dir, so Dir must stay declared before Recorder in the
// class. A recorder is built even when a Dialog is passed; Dialog() then prefers the one passed.
SyncStand::SyncStand(CMainDialog* Dialog)
    : pDialog(Dialog), Recorder(std::make_unique<QueueRecorder>(Dir.Path(), 11)) {
    Language.Load(Language_EN);
    CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
    CClientEnvironment::Process().Timing().SetReadyWaitLimit(5000);
    Dev.AddProject("Docs");
    Dev.AddUser("alice", "secret", {"Docs"}, {"RO"});
    // A cycle's closing server rescan passes only while the gate stands,
    // which it does except while a BeforeServerRescan step runs.
    Dev.Configure().RescanGate = RescanGate();
    Dev.Configure().RescanGateFrom = 2;
    // The gate file has to exist before the server starts, so that cycles without a
    // BeforeServerRescan step are not held up.
    OpenRescanGate();
    Dev.Start();
    UseDirectLoopback();
    fs::create_directories(Folder(Side::Client));
    fs::create_directories(Dir.Path() + "/tmp");
    fs::create_directories(Dir.Path() + "/state");
    Config.TempFolder = CString::FromUtf8(Dir.Path() + "/tmp");
    Config.StateFolder = CString::FromUtf8(Dir.Path() + "/state");
    Config.DiscSpaceWarningLevel = 10;
    Config.DiscSpaceErrorLevel = 5;
    ProjectRecord.Projectname = L"Docs";
    // Index 1 and the name "Docs" recur in the state file names that WriteBaseline,
    // ServerScanReplaced and RunDuringSync spell out, so change them together.
    ProjectRecord.XMLProjectname = L"Project1";
    ProjectRecord.ProjectIndex = 1;
    ProjectRecord.Username = L"alice";
    ProjectRecord.Userpassword = L"secret";
    ProjectRecord.ClientName = L"laptop";
    ProjectRecord.Rootpath = CString::FromUtf8(Folder(Side::Client));
    ProjectRecord.LinuxUserID = ::geteuid();
    ProjectRecord.LinuxGroupID = ::getegid();
    ProjectRecord.Ready = true;
    // The key is taken from the server's own configuration, so both ends hold the same one.
    Config.GlobalKey = CString::FromUtf8(Dev.Configure().GlobalKey);
    // The slots outlive a stand, so each is reset here rather than carrying over what an earlier
    // test left in it.
    for (unsigned int i = 0; i < MaxTransferSlots; ++i) TransferFileData[i].Reset(i);
    CClientEnvironment::Process().Timing().SetSlotTiming(std::chrono::milliseconds(10),
                                                         std::chrono::milliseconds(5), 2000);
}

// The order matters: slot threads may still use their connections and the dialog, so they are
// waited for before the connections are deleted and pMainDlg is cleared. ProjectRecord.pNetwork is
// a plain pointer to the object Network owns, and is cleared before the members are destroyed.
SyncStand::~SyncStand() {
    CTransferSlots::WaitUntilEnded(std::chrono::seconds(30));
    for (auto& slot : TransferFileData) delete slot.pNetwork.exchange(nullptr);
    CClientEnvironment::Process().Timing().SetSlotTiming(std::chrono::milliseconds(0),
                                                         std::chrono::milliseconds(0), 0);
    pMainDlg = nullptr;
    ProjectRecord.pNetwork = nullptr;
    CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
    CClientEnvironment::Process().Timing().SetReadyWaitLimit(0);
}

std::string SyncStand::Folder(Side Where) const {
    return Where == Side::Client ? Dir.Path() + "/Docs" : Dev.ProjectFolder("Docs");
}

std::string SyncStand::StatePath(const std::string& Name) const {
    return Dir.Path() + "/state/" + Name;
}

// The count doubles as the next free index, so filters take effect in the order they are added and
// ClearFilters only has to reset the counts.
void SyncStand::AddFolderFilter(const std::string& Filter) {
    ProjectRecord.FolderFilters[ProjectRecord.NumberFolderFilters++] = CString::FromUtf8(Filter);
}

void SyncStand::AddFileFilter(const std::string& Filter) {
    ProjectRecord.FileFilters[ProjectRecord.NumberFileFilters++] = CString::FromUtf8(Filter);
}

void SyncStand::Put(Side Where, const std::string& Path, const std::string& Content,
                    std::int64_t Time) {
    const std::string full = Folder(Where) + "/" + SlashPath(Path);
    fs::create_directories(fs::path(full).parent_path());
    // The stream is a temporary that closes at the end of this statement. The time must be set
    // after that, since a later flush would replace it with the current time.
    std::ofstream(full, std::ios::binary | std::ios::trunc) << Content;
    const timespec times[2] = {{static_cast<time_t>(Time), 0}, {static_cast<time_t>(Time), 0}};
    ::utimensat(AT_FDCWD, full.c_str(), times, 0);
}

void SyncStand::Baseline(Side Where, const std::vector<std::string>& Paths) {
    std::map<std::string, std::int64_t> entries;
    for (const std::string& path : Paths) {
        struct stat info {};
        const std::string full = Folder(Where) + "/" + SlashPath(path);
        // Whole seconds, matching what Put sets. A file missing on this side gets AbsentTime, so
        // the baseline still lists it as once synchronised.
        entries[path] = ::lstat(full.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime)
                                                          : AbsentTime;
    }
    WriteBaseline(Where, entries);
}

// A complete entry for every file: its time as the scan writes it, and a
// size, which the synchronisation never compares.
void SyncStand::WriteBaseline(Side Where, const std::map<std::string, std::int64_t>& Entries) {
    // Files are grouped by folder first, because the XML nests them that way. For "f.txt" and
    // "A\g.txt" the sorted map yields "A" as Folder1 and "RootFolder" as Folder2.
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> folders;
    for (const auto& [path, time] : Entries) {
        std::string folder;
        std::string file;
        SplitPath(path, folder, file);
        folders[folder].emplace_back(file, time);
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/>";
    int f = 0;
    for (const auto& [folder, files] : folders) {
        xml += "<Folder" + std::to_string(++f) + "><Foldername>" + folder + "</Foldername>";
        // File numbers restart at 1 in each folder, while the folder number f runs through the
        // whole document.
        int i = 0;
        for (const auto& [file, time] : files) {
            // The time is stored as two decimal numbers, the low and the high half of the tick
            // count.
            const _FILETIME ticks = FileTimes::FromUnixSeconds(time);
            const std::string n = std::to_string(++i);
            xml += "<File" + n + "><Filename>" + file + "</Filename><TimeLow>" +
                   std::to_string(ticks.dwLowDateTime) + "</TimeLow><TimeHigh>" +
                   std::to_string(ticks.dwHighDateTime) + "</TimeHigh><Size>1</Size></File" + n +
                   ">";
        }
        xml += "<FolderHash>old</FolderHash></Folder" + std::to_string(f) + ">";
    }
    xml += "<TotalHash>old</TotalHash></Scanresult>\n";
    const char* name = Where == Side::Client ? "VUSK_Scanresult_1_Docs.xml.old"
                                             : "VUSK_Server_1_Docs.xml.old";
    std::ofstream(StatePath(name), std::ios::binary | std::ios::trunc) << xml;
}

// Emptying the state folder drops the server's last scan as well as the baselines, so a following
// RunDuringSync starts with inode 0 and accepts the first scan that appears.
void SyncStand::Clear() {
    EmptyFolder(Folder(Side::Client));
    EmptyFolder(Folder(Side::Server));
    EmptyFolder(Dir.Path() + "/state");
}

void SyncStand::ClearFilters() {
    ProjectRecord.NumberFolderFilters = 0;
    ProjectRecord.NumberFileFilters = 0;
}

bool SyncStand::Cycle() {
    CProjectScanner scanner(Dialog(), &ProjectRecord);
    pMainDlg = Dialog();  // where the slots' connections report
    // A logout closes the connection; the client's main thread would give
    // the project a fresh socket, the stand a fresh protocol object.
    bool ready = false;
    // Assigning here destroys the previous cycle's connection. ProjectRecord.pNetwork still points
    // at that one until it is set again below, before the scan.
    Network = LoopbackNetwork(ViaPort > 0 ? ViaPort : Dev.Port(), CString::FromUtf8(Dev.Configure().GlobalKey),
                              *Dialog(), ready);
    if (!ready) throw std::runtime_error("no socket for the client");
    Network->SetProjectRootpath(ProjectRecord.Rootpath);
    ProjectRecord.pNetwork = Network.get();
    bool ok = scanner.ScanProject();
    // The step is taken out of the member before it runs, so it runs once and may itself register
    // a step for a later cycle. After a failed scan neither this step nor the synchronisation
    // runs, and both registered steps stay in place.
    if (ok && BetweenScanAndSync) std::exchange(BetweenScanAndSync, nullptr)();
    ok = ok && RunDuringSync(scanner);
    // The cycle ended its slots' sessions; their threads log out and report
    // it on their own time. Waiting for them keeps the queue a test reads
    // complete, and no record is posted to a queue the test has closed.
    CTransferSlots::WaitUntilEnded(std::chrono::seconds(30));
    Equal = scanner.FoldersEqual();
    Synced = scanner.GetNumberFilesSynced();
    Held = scanner.GetNumberHeldBack();
    return ok;
}

std::string SyncStand::RescanGate() const { return Dir.Path() + "/rescan-gate"; }

// Append mode creates the file if it is missing and leaves an existing one as it is, so opening an
// open gate does no harm.
void SyncStand::OpenRescanGate() const { std::ofstream(RescanGate(), std::ios::app); }

// The server's scan in the state folder is another file than Before (0:
// there was none).
bool SyncStand::ServerScanReplaced(ino_t Before) const {
    struct stat info {};
    return ::stat(StatePath("VUSK_Server_1_Docs.xml").c_str(), &info) == 0 &&
           info.st_ino != Before;
}

// SyncProject, with the BeforeServerRescan step run once the server's first
// scan of the cycle has been installed (a new file in the state folder)
// and before the closing rescan may pass the gate.
bool SyncStand::RunDuringSync(CProjectScanner& Scanner) {
    if (!DuringSync) return Scanner.SyncProject();
    struct stat info {};
    // The inode is noted before the synchronisation starts; taken later, it could already be the
    // new scan's and the change would go unnoticed.
    const ino_t before =
        ::stat(StatePath("VUSK_Server_1_Docs.xml").c_str(), &info) == 0 ? info.st_ino : 0;
    // Closing the gate comes before SyncProject, otherwise the closing rescan could slip through
    // before the step has run.
    fs::remove(RescanGate());
    std::atomic<bool> over{false};
    std::thread during([this, before, &over, step = std::exchange(DuringSync, nullptr)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        // Polls every 5 ms until the new scan is there, the synchronisation has returned, or five
        // minutes have passed. The second condition ends the wait when a cycle fails before
        // installing a scan.
        while (!over && !ServerScanReplaced(before) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop has three ways out, so the scan is checked again and the step runs only if it
        // was replaced. The gate opens in every one of these cases, since the rescan, and with it
        // SyncProject, may be waiting for it.
        if (ServerScanReplaced(before)) step();
        OpenRescanGate();
    });
    const bool ok = Scanner.SyncProject();
    over = true;
    during.join();
    return ok;
}

void SyncStand::SeparateQueue() {
    // The inherited recorder's receiver thread does not run here, and
    // records the child allocates mean nothing to the parent.
    Recorder.release();
    // Queues are told apart by process, so every child can use this folder.
    const std::string folder = Dir.Path() + "/childqueue";
    fs::create_directories(folder);
    Recorder = std::make_unique<QueueRecorder>(folder, 11);
}

// Rebuilds the key from the same folder and number that SeparateQueue used, plus the child's
// process id. Without IPC_CREAT msgget only looks the queue up, so a child that made none leaves
// nothing to remove.
void SyncStand::RemoveSeparateQueue(pid_t Child) {
    const std::string folder = Dir.Path() + "/childqueue";
    const key_t key = CMessageQueue::QueueKey(folder.c_str(), 11, Child);
    const int id = key == -1 ? -1 : ::msgget(key, 0);
    if (id >= 0) ::msgctl(id, IPC_RMID, nullptr);
}

void SyncStand::Restart() {
    std::string error;
    if (!CTempFolder::Prepare(Dir.Path() + "/tmp", error)) throw std::runtime_error(error);
}

// Regular files only: an empty folder leaves no trace in the result. Paths are turned back to
// backslashes so that they compare equal to those given to Put.
SyncStand::Files SyncStand::Tree(Side Where) const {
    Files files;
    const std::string root = Folder(Where);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), root).string();
        for (char& c : relative)
            if (c == '/') c = '\\';
        std::ifstream in(entry.path(), std::ios::binary);
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        files[relative] = {std::string(std::istreambuf_iterator<char>(in), {}),
                           static_cast<std::int64_t>(info.st_mtime)};
    }
    return files;
}
