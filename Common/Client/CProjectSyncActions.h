// The actions of a synchronisation as the client carries them out for one
// project: transfers through CTransferRoute, deletions on the server over
// the project's connection, local changes through CProjectFolders, and the
// log lines and notices of each. Used by CProjectScanner::DoSync on the
// project worker thread, which holds the network while it runs.
//
// Every step that changes a side looks at the local path first, one folder
// at a time without following a link, so that nothing the scan did not see
// is lost:
// - a deletion on the server only while nothing at all stands at the local
//   path (a link, a special file, a file the scan leaves out, on the way or
//   at the path itself);
// - a download replaces only the file the scan saw (same whole-second
//   time), and lands where the scan saw nothing only while nothing stands
//   there; the install checks both again just before it (CProjectTarget);
// - an upload (CNetzwerkHandling::SendFile) and a local deletion only while
//   the file is the one the scan saw.
// Otherwise the file is held back with a Warning and the pass goes on.
//
// A progress observer, when given, learns the bytes of every file that
// moved (or went to a parallel transfer).
#pragma once

#include <cstdint>
#include <ctime>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectFolders.h"
#include "Common/Client/CSyncProgress.h"
#include "Common/Client/CSyncRunner.h"
#include "Common/Client/CTransferRoute.h"
#include "Common_Linux/CString.h"

class CNetzwerkHandling;
class CProject;

class CProjectSyncActions : public CSyncActions {
public:
    CProjectSyncActions(CMainDialog* MainDlg, CProject& Project, CNetzwerkHandling& Network,
                        CSyncProgress* Progress = nullptr);

    CSyncOutcome Download(const CScanFolder& Folder, const CSyncStep& Step, int Number,
                          CHoldReason& Hold) override;
    CSyncOutcome KeepServerCopy(const CScanFolder& Folder, const CSyncStep& Step, int Number,
                                CHoldReason& Hold) override;
    CSyncOutcome MakeFolder(const CScanFolder& Folder, CHoldReason& Hold) override;
    CSyncOutcome Upload(const CScanFolder& Folder, const CSyncStep& Step, int Number,
                        CHoldReason& Hold) override;
    CSyncOutcome DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step,
                                CHoldReason& Hold) override;
    CSyncOutcome DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step,
                             CHoldReason& Hold) override;
    void HeldBack(const CScanFolder& Folder, const CSyncStep& Step, CHoldReason Hold) override;
    void Tick() override;
    CSyncHeldBack WaitForTransfers() override;
    bool Connected() override;
    bool Terminating() override;
    bool Killed() override;

    // One Error line for an entry of the server's scan that could not be
    // read (CScanListing::Faults).
    void ReportUnreadable(const std::string& Entry);

private:
    void Post(const CString& Text, int Level, unsigned int Message);
    void Note(const CScanFolder& Folder, const CSyncStep& Step);
    CSyncOutcome Transferred(bool Ok, long long Bytes, CHoldReason& Hold);
    CSyncOutcome Held(CHoldReason Reason, CHoldReason& Hold);
    bool Unchanged(const CScanFolder& Folder, const CSyncStep& Step, std::uint64_t Ticks,
                   CLocalEntry& Entry);

    CMainDialog* pMainDlg;
    CProject& Project;
    CNetzwerkHandling& Net;
    CTransferRoute Route;
    CProjectFolders Local;
    CSyncProgress* Progress;
    std::time_t LastKeepAliveMinute;
    bool HoldLogged = false;  // the last hold-back has its line already
};
