// The project scan: describes a project's root folder in a scan-result file
// ("VUSK_Scanresult_<n>_<name>.xml" in its environment's state folder) with every folder
// that holds files, every file's modification time, one MD5 hash per folder
// and one over the whole tree. The server describes its side by the same
// rules, so unchanged folders and projects are recognised by their hashes.
//
// Folders and files are visited in the order of the MD5 digests of their
// names, a folder's own files before its subfolders, and the result is
// written as the walk goes; it replaces the previous one only once it is
// complete. The walk keeps its way down on a stack of its own, so a tree of
// any depth costs memory in proportion to its depth and never the thread's
// stack. A scan never reads file contents. A name the file cannot carry
// (not UTF-8, a backslash, or a control character) is left out with a
// Warning line that names it. Whatever exists but cannot be
// read fails the scan: leaving it out would make it look deleted to the
// synchronisation. Entries that vanish while the scan runs are left out.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CCycleBaselines.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectFilters.h"
#include "Common/Client/CScanResultWriter.h"
#include "Common/Client/CStateFiles.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncRunner.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CFilesystem.h"
#include "Common_Linux/CString.h"

class CCycleScans;
class CStringArray;

class CProjectScanner {
public:
    // Larger files are never synchronised (10 GiB - 1).
    static constexpr unsigned long long MaxFileSize = 10737418239ULL;

    // Settings, run state and the state folder of the scan-result files
    // come from Environment (the dev server's scans name their own), which
    // outlives the scanner.
    CProjectScanner(CMainDialog* MainDlg, CProject* Project,
                    CClientEnvironment& Environment = CClientEnvironment::Process());

    // Scans the root folder and replaces the scan-result file; true when
    // the complete file was written.
    bool ScanProject();
    // The total hash of the file the last ScanProject wrote; empty when it
    // failed or none has run.
    const std::string& ScannedTotalHash() const { return ScannedTotal; }
    // One synchronisation cycle with the server: log in, and when the total
    // hashes differ fetch the server's scan, settle every file (DoSync),
    // rescan both sides; change a pending password; log out; renew the
    // baselines after a complete cycle within the per-cycle limit that held
    // no file back for a change the next cycle must see. True when the
    // cycle completed.
    bool SyncProject();
    // The two passes over the scans in the state folder (CSyncDecisions,
    // CSyncRunner); true when no file failed. False without any change
    // when one side lists no file while its baseline lists some.
    bool DoSync();
    // A dry run of a cycle: log in, and when the total hashes differ fetch
    // the server's scan and decide, exactly as SyncProject would; then log
    // out. Lines: the whole plan (CSyncPlanText), empty when there is
    // nothing to do. Nothing moves on either side, no baseline changes and
    // no password is changed. False, with its line, when the plan could
    // not be made.
    bool PlanProject(std::string& Lines);
    // The last cycle ended with equal total hashes on both sides.
    bool FoldersEqual() const { return Cycle.EqualAfterCycle; }
    // Transfers started by the last cycle.
    int GetNumberFilesSynced() const { return Cycle.NumberFilesSynced; }
    // Files the last cycle held back, each with a Warning: left for a later
    // cycle while the rest of the project went on.
    int GetNumberHeldBack() const { return Cycle.NumberHeldBack; }
    // Files the last cycle moved (transfers that ended done).
    int GetNumberMoved() const { return Cycle.NumberMoved; }
    // Has the server rescan the project and installs its scan result
    // (rescan, wait until done, prepare, download, install); true when the
    // new server scan is in place.
    bool FetchServerScan();
    // Replaces the server scan in the state folder by the downloaded one.
    bool HandleReceivedServerXMLFile();

    // The project's filter rules (CProjectFilters), as the scan and the
    // decisions apply them.
    CProjectFilters ProjectFilters() const;
    // A folder of the server's scan result (relative, backslashes) counts
    // as filtered when one of its components equals a folder filter: the
    // scan's own rule, so the server's side of a folder the scan leaves out
    // is left alone too.
    bool CheckFolderFiltered(const CString& Foldername) const;
    // A file is filtered when a file filter occurs anywhere in its name.
    bool CheckFileFiltered(const CString& Filename) const;

    // A per-project file in the state folder, named by Format with the
    // project's number and name (e.g. L"VUSK_Scanresult_%d_%s.xml").
    // Separators in the name are replaced, so it always stays one file
    // name inside the state folder.
    CString StateFilePath(const wchar_t* Format) const;
    // The project's files in the state folder (CStateFiles).
    CStateFiles StateFiles() const;
    CString StateFile(CStateFiles::File Which) const;

private:
    struct CFolderFrame;
    using CFolderWay = std::deque<CFolderFrame>;

    bool ScanFolders();
    bool WalkDown(CFilesystem& Folder, CFolderWay& Way);
    bool VisitFolder(CFilesystem& Folder, CFolderWay& Way, std::size_t RelativeLength);
    bool ListFolder(CFilesystem& Folder, CStringArray& Files, CStringArray& Subfolders);
    bool ScanFiles(CFilesystem& Folder, CStringArray& Files);
    void StartFolderOfFiles();
    void ProcessFile(const std::string& Filename, const _WIN32_FIND_DATA& FileData);
    void CloseFolder();
    std::string Digest(const std::string& Utf8Text);
    void WarnLeftOut(const std::string& Path);
    bool FailUnreadable(const std::string& Path, int Error);
    bool FailScan(const std::string& Path, const CString& Reason);
    void PostProjectError(const CString& What);
    void PostLog(const CString& Text, int Level);
    CString NamedLine(const CString& Entry) const;
    void CheckDiscSpace(unsigned int Free);
    void CheckDiscLevel(unsigned int Free, unsigned int Level, bool& Raised, const CString& Entry,
                        int LogLevel);
    void ChangePasswordAfterRun();
    void RenewBaselines(bool EqualAtLogin);
    bool EmptyUnderBaselines(const CString& TotalHash);
    void ReportEmptySide(CSyncSide Side, std::size_t BaselineFiles);
    void StartCycle();
    bool LogIn(CString& ClientHash, bool& EqualAtLogin);
    void ReadServerState();
    // The scans of this cycle from the state folder, and the plan decided
    // on them (empty when the totals are equal). False, with its line, when
    // a current scan cannot be read or one side looks wiped.
    bool DecidePlan(CCycleScans& Scans, CSyncPlan& Plan);

    CProject* pProject;
    CMainDialog* pMainDlg;
    CClientEnvironment& Env;
    CScanResultWriter ScanResultXML;  // the file being written
    CMD5Generator MD5;
    // Where the walk of one scan is and what it has hashed so far.
    struct CWalk {
        std::string Rootpath;  // UTF-8, slashes, no trailing slash
        int Folderindex = 1;   // number of the current Folder element
        int Fileindex = 1;     // number of the next File element of that folder
        // Text of the current folder hash and the folder hashes so far,
        // both in UTF-8 and with slashes, as they are hashed.
        std::string FolderHashRaw;
        std::string TotalHashRaw;
        bool FirstFileFound = false;
        // The folder being listed, relative to the root, in UTF-8 with
        // backslashes ("" for the root); FolderHashName is its hashed form.
        std::string Relative;
        std::string FolderHashName;
        bool FolderOpen = false;  // its Folder element has been started
    };
    // What the running cycle has done, for its end.
    struct CCycleTally {
        int NumberFilesSynced = 0;  // transfers started in this cycle
        int NumberHeldBack = 0;     // files held back in this cycle
        int NumberMoved = 0;        // files moved in this cycle
        bool KeepBaselines = false;  // one of them asks the next cycle to see both changes
        // The scans this cycle decided on and what it moved: the baselines
        // it leaves record only what it synchronised.
        CCycleBaselines Baselines;
        bool EqualAfterCycle = false;
    };
    CWalk Walk;
    CCycleTally Cycle;
    std::string ScannedTotal;  // handed on by the last scan (ScannedTotalHash)
    bool RaisedErrorRootfolder = false;
    // The project's filters in UTF-8, as the listing compares them.
    CProjectFilters Filters;  // the project's, taken at the start of a scan
};
