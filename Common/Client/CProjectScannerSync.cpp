// One synchronisation cycle of a project: log in, compare the server's
// total hash with the one of the scan just written, and when they differ
// fetch the server's scan, settle every file and rescan both sides; then
// log out and keep both scan results as the baseline of the next cycle
// when the cycle succeeded within its limit.
#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/CProjectSyncActions.h"
#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncRunner.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CMessageQueue.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

const wchar_t* const ClientScanName = L"VUSK_Scanresult_%d_%s.xml";
const wchar_t* const ServerScanName = L"VUSK_Server_%d_%s.xml";
const wchar_t* const ClientBaselineName = L"VUSK_Scanresult_%d_%s.xml.old";
const wchar_t* const ServerBaselineName = L"VUSK_Server_%d_%s.xml.old";

// The total hash of a scan-result file; empty when it cannot be loaded.
CString ReadTotalHash(const CString& Path) {
    CXML scan;
    if (!scan.LoadFile(Path)) return CString();
    return scan.GetStringValue(1, L"TotalHash", L"Scanresult");
}

// Makes Baseline a complete copy of Source, or removes it when Source is
// gone. The copy replaces the old baseline in one step (a crash leaves the
// old one or the new one, never a part) and is readable by the service
// only, like the scan results; a symbolic link planted at Source is not
// followed.
void RenewBaselineFile(const CString& Source, const CString& Baseline) {
    CFileNeu file;
    if (file.Existiert(Source))
        file.CopyOwnFile(Source, Baseline, CScanResultWriter::DefaultFileMode);
    else
        file.Remove(Baseline);
}

CSyncFilters FiltersOf(const CProject& Project) {
    CSyncFilters filters;
    for (int i = 0; i < Project.NumberFolderFilters; ++i)
        filters.Folders.push_back(Project.FolderFilters[i].ToUtf8());
    for (int i = 0; i < Project.NumberFileFilters; ++i)
        filters.Files.push_back(Project.FileFilters[i].ToUtf8());
    return filters;
}

}  // namespace

bool CProjectScanner::SyncProject() {
    NumberFilesSynced = 0;
    EqualAfterCycle = false;
    pProject->ContinueScanAfter1Min = false;
    const CString clientHash = ReadTotalHash(StateFilePath(ClientScanName));
    CNetzwerkHandling* network = pProject->pNetwork;
    if (network == nullptr) return false;

    network->SetLinuxIDs(pProject->LinuxUserID, pProject->LinuxGroupID);
    CString serverHash;
    const CLoginRequest login{pProject->Projectname, pProject->XMLProjectname, pProject->Username,
                              pProject->Userpassword, pProject->ClientName};
    if (!network->Login(login, CConnectionRole::Project, serverHash, pProject)) return false;

    bool result = true;
    const bool equalAtLogin = serverHash == clientHash;
    EqualAfterCycle = equalAtLogin;
    if (!EqualAfterCycle) {
        Config.CurrentServerTemperature = network->GetServerTemperature();
        CheckDiscSpace(network->GetDiscSpace());
        // Afterwards both stored scans describe the state the cycle left.
        result = FetchServerScan() && DoSync() && ScanProject() && FetchServerScan();
        EqualAfterCycle = result && ReadTotalHash(StateFilePath(ClientScanName)) ==
                                        ReadTotalHash(StateFilePath(ServerScanName));
    }
    ChangePasswordAfterRun();
    if (!TerminateApp) network->Logout(pProject, CConnectionRole::Project);

    const bool withinLimit = NumberFilesSynced <= CSyncRunner::MaxFilesPerCycle;
    if (result && !TerminateApp && withinLimit) {
        RenewBaselineFile(StateFilePath(ClientScanName), StateFilePath(ClientBaselineName));
        // Equal totals at login: the server holds exactly the client's names
        // and times, and its scan was not fetched. The client's scan is then
        // the true server baseline; a stored server scan may be missing or
        // from an older cycle, and a file the server deletes later would
        // look new on the client and come back.
        RenewBaselineFile(StateFilePath(equalAtLogin ? ClientScanName : ServerScanName),
                          StateFilePath(ServerBaselineName));
    }
    if (!withinLimit && !TerminateApp) pProject->ContinueScanAfter1Min = true;
    return result;
}

// "<Entry>: '<project>'".
CString CProjectScanner::NamedLine(const CString& Entry) const {
    CString text;
    text.Format(L"%s: '%s'", Entry.toWChar(), pProject->Projectname.toWChar());
    return text;
}

bool CProjectScanner::DoSync() {
    if (pProject->pNetwork == nullptr) return false;
    CScanListing server;
    CScanListing client;
    if (!server.Load(StateFilePath(ServerScanName), true)) {
        PostLog(NamedLine(Language.Client_Common_UnableReadServerXML), LoglevelWarning);
        return false;
    }
    if (!client.Load(StateFilePath(ClientScanName), false)) {
        PostLog(NamedLine(Language.Client_Common_UnableReadClientXML), LoglevelWarning);
        return false;
    }
    if (server.TotalHash() == client.TotalHash()) return true;

    CScanListing serverOld;
    CScanListing clientOld;
    const bool serverOldExist = serverOld.Load(StateFilePath(ServerBaselineName), true);
    const bool clientOldExist = clientOld.Load(StateFilePath(ClientBaselineName), false);
    Config.KillSync = false;
    const CSyncFilters filters = FiltersOf(*pProject);
    const CSyncPlan plan = DecideSync({client, server, clientOldExist ? &clientOld : nullptr,
                                       serverOldExist ? &serverOld : nullptr, filters});

    CProjectSyncActions actions(pMainDlg, *pProject, *pProject->pNetwork);
    for (const std::string& entry : server.Faults()) actions.ReportUnreadable(entry);
    CSyncRunner runner(actions);
    const bool result = runner.Run(plan);
    NumberFilesSynced += runner.NumberFilesSynced();
    return result;
}

// Disc space below the warning level: one Warning line and an error notice,
// again only after the space has recovered; the same at the error level.
void CProjectScanner::CheckDiscSpace(unsigned int Free) {
    CheckDiscLevel(Free, Config.DiscSpaceWarningLevel, Config.DiscSpaceWarningLevelRaised,
                   Language.Error_DiscSpaceLow, LoglevelWarning);
    CheckDiscLevel(Free, Config.DiscSpaceErrorLevel, Config.DiscSpaceErrorLevelRaised,
                   Language.Error_DiscSpaceCritical, LoglevelError);
}

void CProjectScanner::CheckDiscLevel(unsigned int Free, unsigned int Level, bool& Raised,
                                     const CString& Entry, int LogLevel) {
    if (Free >= Level) {
        Raised = false;
        return;
    }
    if (Raised) return;
    Raised = true;
    CString text;
    text.Format(L"%s: %u %%", Entry.toWChar(), Free);
    PostLog(text, LogLevel);
    void* queue = QueueOf(pMainDlg);
    if (queue == nullptr) return;
    auto* notice = new CErrorData;
    notice->ErrorText = text;
    PostMessage(queue, MessageErrorNotice, notice, nullptr);
}

// A password change asked for in the configuration; on success the
// protocol has the main thread store the new password (10004).
void CProjectScanner::ChangePasswordAfterRun() {
    CNetzwerkHandling* network = pProject->pNetwork;
    if (!pProject->ChangePassword || network == nullptr) return;
    if (network->ChangeUserPassword(pProject->PasswordOld, pProject->PasswordNew,
                                    pProject->Username, pProject->Projectname, pProject))
        pProject->ChangePassword = false;
}
