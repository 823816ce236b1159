// One synchronisation cycle of a project: log in, compare the server's
// total hash with the one of the scan just written, and when they differ
// fetch the server's scan, settle every file and rescan both sides; then
// log out and keep what the cycle synchronised as the baselines of the next
// cycle (CCycleBaselines) when it succeeded within its limit and held no
// file back for a change the next cycle must see. A baseline that cannot
// be renewed is removed with its partner: the next cycle then merges both
// sides and deletes nothing, where a stale baseline would delete files
// again.
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CCycleScans.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/CProjectSyncActions.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncProgress.h"
#include "Common/Client/CSyncRunner.h"
#include "Common/Client/CTransferSlots.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CMessageQueue.h"

namespace {

using File = CStateFiles::File;
// The total hash of a scan that lists no file: the digest of nothing.
const wchar_t* const EmptyTotalHash = L"d41d8cd98f00b204e9800998ecf8427e";

// The total hash of a scan-result file; empty when it cannot be loaded.
CString ReadTotalHash(const CString& Path) {
    CXML scan;
    if (!scan.LoadFile(Path)) return CString();
    return scan.GetStringValue(1, L"TotalHash", L"Scanresult");
}

}  // namespace

// Back to the start of a cycle: nothing moved, nothing held back.
void CProjectScanner::StartCycle() {
    Cycle.NumberFilesSynced = 0;
    Cycle.NumberHeldBack = 0;
    Cycle.NumberMoved = 0;
    Cycle.KeepBaselines = false;
    Cycle.Baselines.Forget();
    Cycle.EqualAfterCycle = false;
    pProject->ContinueScanAfter1Min = false;
}

// Logs in and compares the server's total hash with the one of the scan just
// written (ClientHash): the one this scanner's scan handed on, or that of the
// stored scan when this scanner has not scanned.
bool CProjectScanner::LogIn(CString& ClientHash, bool& EqualAtLogin) {
    ClientHash = ScannedTotal.empty() ? ReadTotalHash(StateFile(File::ClientScan))
                                      : CString::FromUtf8(ScannedTotal);
    CNetzwerkHandling* network = pProject->pNetwork;
    if (network == nullptr) return false;
    network->SetLinuxIDs(pProject->LinuxUserID, pProject->LinuxGroupID);
    CString serverHash;
    const CLoginRequest login{pProject->Projectname, pProject->XMLProjectname, pProject->Username,
                              pProject->Userpassword, pProject->ClientName};
    if (!network->Login(login, CConnectionRole::Project, serverHash, pProject)) return false;
    EqualAtLogin = serverHash == ClientHash;
    return true;
}

// The server's temperature and free disc space, read before its scan is
// fetched.
void CProjectScanner::ReadServerState() {
    CNetzwerkHandling* network = pProject->pNetwork;
    Env.State().Readings.CurrentServerTemperature = network->GetServerTemperature();
    CheckDiscSpace(network->GetDiscSpace());
}

bool CProjectScanner::SyncProject() {
    StartCycle();
    CString clientHash;
    bool equalAtLogin = false;
    if (!LogIn(clientHash, equalAtLogin)) return false;

    bool result = true;
    Cycle.EqualAfterCycle = equalAtLogin;
    if (equalAtLogin) {
        // Both sides list no file: still no baseline may be emptied by it.
        result = !EmptyUnderBaselines(clientHash);
        Cycle.EqualAfterCycle = result;
    } else {
        ReadServerState();
        // Afterwards both stored scans describe the state the cycle left.
        result = FetchServerScan() && DoSync() && ScanProject() && FetchServerScan();
        Cycle.EqualAfterCycle = result && CString::FromUtf8(ScannedTotal) ==
                                        ReadTotalHash(StateFile(File::ServerScan));
    }
    // The passes are over: the slots' connections log out.
    CTransferSlots::EndSessions();
    ChangePasswordAfterRun();
    if (!TerminateApp) pProject->pNetwork->Logout(pProject, CConnectionRole::Project);

    const bool withinLimit = Cycle.NumberFilesSynced <= CSyncRunner::MaxFilesPerCycle;
    if (result && !TerminateApp && withinLimit && !Cycle.KeepBaselines) RenewBaselines(equalAtLogin);
    Cycle.Baselines.Forget();  // the scans are not kept in memory between cycles
    if (!withinLimit && !TerminateApp) pProject->ContinueScanAfter1Min = true;
    return result;
}

// Equal totals at login: the server holds exactly the client's names and
// times, and its scan was not fetched. The client's scan is then the true
// server baseline; a stored server scan may be missing or from an older
// cycle, and a file the server deletes later would look new on the client
// and come back. Otherwise both sides were scanned, decided on and
// rescanned: each baseline records what the cycle synchronised.
void CProjectScanner::RenewBaselines(bool EqualAtLogin) {
    const CString clientBaseline = StateFile(File::ClientBaseline);
    const CString serverBaseline = StateFile(File::ServerBaseline);
    const CString clientScan = StateFile(File::ClientScan);
    const CString serverScan = StateFile(EqualAtLogin ? File::ClientScan : File::ServerScan);
    const bool decided = !EqualAtLogin && Cycle.Baselines.Known();
    const auto renew = [&](CCycleBaselines::Side Which, const CString& Scan,
                           const CString& Baseline) {
        return decided ? Cycle.Baselines.Renew(Which, Scan, Baseline, pProject->Projectname.ToUtf8(),
                                         pProject->Username.ToUtf8())
                       : CStateFiles::RenewBaseline(Scan, Baseline);
    };
    CString failed = clientBaseline;
    bool renewed = renew(CCycleBaselines::Side::Client, clientScan, clientBaseline);
    if (renewed) {
        failed = serverBaseline;
        renewed = renew(CCycleBaselines::Side::Server, serverScan, serverBaseline);
    }
    if (renewed) return;
    const int error = errno;
    CFileNeu file;
    file.Remove(clientBaseline);
    file.Remove(serverBaseline);
    CString text;
    text.Format(L"%s '%s': %s (%s: %s)", Language.Common_Project.toWChar(),
                pProject->Projectname.toWChar(), Language.Client_Common_BaselineCopyFailed.toWChar(),
                failed.toWChar(), CString::FromUtf8(std::strerror(error)).toWChar());
    PostLog(text, LoglevelError);
}

// Equal totals of two sides that list no file (TotalHash): true, with the
// Error, when a baseline lists files.
bool CProjectScanner::EmptyUnderBaselines(const CString& TotalHash) {
    if (TotalHash != CString(EmptyTotalHash)) return false;
    CScanListing nothing;
    CScanListing clientOld;
    CScanListing serverOld;
    const bool clientOldExist = clientOld.Load(StateFile(File::ClientBaseline), false);
    const bool serverOldExist = serverOld.Load(StateFile(File::ServerBaseline), true);
    const CSyncFilters filters;
    std::size_t baselineFiles = 0;
    const CSyncSide empty = LooksEmpty({nothing, nothing, clientOldExist ? &clientOld : nullptr,
                                        serverOldExist ? &serverOld : nullptr, filters},
                                       baselineFiles);
    if (empty == CSyncSide::None) return false;
    ReportEmptySide(empty, baselineFiles);
    return true;
}

// One side lists no file while its baseline lists some: an unmounted disc,
// or files moved aside. The cycle stops before anything moves.
void CProjectScanner::ReportEmptySide(CSyncSide Side, std::size_t BaselineFiles) {
    CString text;
    text.Format(L"%s '%s': %s %llu %s (%s, %s)", Language.Common_Project.toWChar(),
                pProject->Projectname.toWChar(),
                (Side == CSyncSide::Client ? Language.Client_Common_ClientLooksEmpty
                                           : Language.Client_Common_ServerLooksEmpty)
                    .toWChar(),
                static_cast<unsigned long long>(BaselineFiles),
                Language.Client_Common_LooksEmptyAdvice.toWChar(),
                StateFile(File::ClientBaseline).toWChar(),
                StateFile(File::ServerBaseline).toWChar());
    PostLog(text, LoglevelError);
}

// "<Entry>: '<project>'".
CString CProjectScanner::NamedLine(const CString& Entry) const {
    CString text;
    text.Format(L"%s: '%s'", Entry.toWChar(), pProject->Projectname.toWChar());
    return text;
}

bool CProjectScanner::DecidePlan(CCycleScans& Scans, CSyncPlan& Plan) {
    switch (Scans.Load(StateFile(File::ClientScan), StateFile(File::ServerScan))) {
        case CCycleScans::CLoad::NoServerScan:
            PostLog(NamedLine(Language.Client_Common_UnableReadServerXML), LoglevelWarning);
            return false;
        case CCycleScans::CLoad::NoClientScan:
            PostLog(NamedLine(Language.Client_Common_UnableReadClientXML), LoglevelWarning);
            return false;
        case CCycleScans::CLoad::Loaded:
            break;
    }
    Plan = CSyncPlan();
    if (Scans.TotalsEqual()) return true;
    Scans.LoadBaselines(StateFile(File::ClientBaseline), StateFile(File::ServerBaseline));
    const CSyncInputs inputs = Scans.Inputs();
    std::size_t baselineFiles = 0;
    const CSyncSide empty = LooksEmpty(inputs, baselineFiles);
    if (empty != CSyncSide::None) {
        ReportEmptySide(empty, baselineFiles);
        return false;
    }
    Plan = DecideSync(inputs);
    return true;
}

bool CProjectScanner::DoSync() {
    if (pProject->pNetwork == nullptr) return false;
    CCycleScans scans(ProjectFilters(), Env.Settings().ConflictCopies);
    CSyncPlan plan;
    if (!DecidePlan(scans, plan)) return false;
    if (scans.TotalsEqual()) {
        auto [client, server] = scans.TakeScans();
        Cycle.Baselines.Decided(std::move(client), std::move(server));
        return true;
    }

    pProject->KillSync = false;
    const std::unique_ptr<CSyncProgress> progress =
        MakeSyncProgress(pProject->Projectname.ToUtf8());
    CSyncProgress* shown = progress.get();
    CProjectSyncActions actions(pMainDlg, *pProject, *pProject->pNetwork, shown);
    for (const std::string& entry : scans.ServerFaults()) actions.ReportUnreadable(entry);
    CSyncRunner runner(actions, CSyncRunner::MaxFilesPerCycle, shown);
    const bool result = runner.Run(plan);
    Cycle.NumberFilesSynced += runner.NumberFilesSynced();
    Cycle.NumberHeldBack += runner.HeldBack();
    Cycle.NumberMoved += runner.Moved();
    Cycle.KeepBaselines = Cycle.KeepBaselines || runner.KeepBaselines();
    // The plan points into the scans; it is done with them now.
    auto [client, server] = scans.TakeScans();
    Cycle.Baselines.Decided(std::move(client), std::move(server));
    Cycle.Baselines.Ran(runner.MovedFiles(), runner.HeldReadOnly());
    return result;
}

// Disc space below the warning level: one Warning line and an error notice,
// again only after the space has recovered; the same at the error level.
void CProjectScanner::CheckDiscSpace(unsigned int Free) {
    CheckDiscLevel(Free, Env.Settings().DiscSpaceWarningLevel,
                   Env.State().Readings.DiscSpaceWarningLevelRaised, Language.Error_DiscSpaceLow,
                   LoglevelWarning);
    CheckDiscLevel(Free, Env.Settings().DiscSpaceErrorLevel,
                   Env.State().Readings.DiscSpaceErrorLevelRaised, Language.Error_DiscSpaceCritical,
                   LoglevelError);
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
