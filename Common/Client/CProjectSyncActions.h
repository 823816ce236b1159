// The actions of a synchronisation as the client carries them out for one
// project: transfers through CTransferRoute, deletions on the server over
// the project's connection, local changes through CProjectFolders, and the
// log lines and notices of each. Used by CProjectScanner::DoSync on the
// project worker thread, which holds the network while it runs.
#pragma once

#include <ctime>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectFolders.h"
#include "Common/Client/CSyncRunner.h"
#include "Common/Client/CTransferRoute.h"
#include "Common_Linux/CString.h"

class CNetzwerkHandling;
class CProject;

class CProjectSyncActions : public CSyncActions {
public:
    CProjectSyncActions(CMainDialog* MainDlg, CProject& Project, CNetzwerkHandling& Network);

    CSyncOutcome Download(const CScanFolder& Folder, const CSyncStep& Step, int Number) override;
    CSyncOutcome MakeFolder(const CScanFolder& Folder) override;
    CSyncOutcome Upload(const CScanFolder& Folder, const CSyncStep& Step, int Number) override;
    CSyncOutcome DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step) override;
    CSyncOutcome DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step) override;
    void Report(const CScanFolder& Folder, const CSyncStep& Step) override;
    void Tick() override;
    void WaitForTransfers() override;
    bool Connected() override;
    bool Terminating() override;
    bool Killed() override;

    // One Error line for an entry of the server's scan that could not be
    // read (CScanListing::Faults).
    void ReportUnreadable(const std::string& Entry);

private:
    void Post(const CString& Text, int Level, unsigned int Message);
    void Refuse(const CScanFolder& Folder, const std::string& Filename);

    CMainDialog* pMainDlg;
    CProject& Project;
    CNetzwerkHandling& Net;
    CTransferRoute Route;
    CProjectFolders Local;
    std::time_t LastKeepAliveMinute;
};
