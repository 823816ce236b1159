// The project worker: waits for scan requests and runs the cycle of scan,
// network claim, synchronisation and report.
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CIdlePriority.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectHandler.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

bool Stopping(const CProjectWorkerThreadData& d) { return d.StopEvent || TerminateApp; }

void Post(const CProjectWorkerThreadData& d, const CString& text, int level) {
    PostLogMessage(QueueOf(d.pMainDlg), text, level);
}

void PostNamed(const CProjectWorkerThreadData& d, const CString& entry, int level) {
    CString text;
    text.Format(L"%s '%s'", entry.toWChar(), d.pProject->Projectname.toWChar());
    Post(d, text, level);
}

// A random back-off of 0 to 999 ms that spreads out projects waiting for
// the same release of the network.
int RandomBackOff() {
    unsigned int r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = 0;
    const int w = static_cast<int>(r % 1000);
    return w <= 10 ? 1 : w / 10 * 10;
}

// Waits until no other project talks to the server, then takes the network.
// The flag is taken with one atomic step, so two workers that find it free
// at the same moment cannot both take it. False when told to stop.
bool ClaimNetwork(const CProjectWorkerThreadData& d) {
    if (Stopping(d)) return false;
    bool expected = false;
    if (ScannerActiveOnNetwork.compare_exchange_strong(expected, true)) return true;
    for (;;) {
        // The holder announces the release on the stop wake-up; the limit
        // only bounds a release that went unannounced.
        StopWakeup.WaitFor(std::chrono::seconds(1), [&] { return !ScannerActiveOnNetwork || Stopping(d); });
        if (Stopping(d)) return false;
        CProjectHandler::Pause(2000);
        CProjectHandler::Pause(RandomBackOff());
        expected = false;
        if (ScannerActiveOnNetwork.compare_exchange_strong(expected, true)) return true;
    }
}

void ReportServerAddress(const CProjectWorkerThreadData& d) {
    const CString reported = Config.NewServerIP.Get();
    if (reported.IsEmpty() || reported == Config.CurrentServerIP) return;
    const bool first = Config.CurrentServerIP.IsEmpty();
    Config.CurrentServerIP = reported;
    CString text;
    text.Format(L"%s '%s'",
                (first ? Language.Common_ServerIPAddress : Language.Common_ServerIPChanged).toWChar(),
                Config.CurrentServerIP.toWChar());
    Post(d, text, first ? LoglevelInfo : LoglevelWarning);
}

bool SyncWithServer(const CProjectWorkerThreadData& d, CProjectCycle& cycle) {
    if (!ClaimNetwork(d)) return false;
    const bool ok = cycle.Sync();
    // Config.NewServerIP is written by the login of whoever holds the
    // network, so it is read before the claim goes to the next project.
    ReportServerAddress(d);
    ScannerActiveOnNetwork = false;
    StopWakeup.Notify();
    return ok;
}

void ReportCycle(const CProjectWorkerThreadData& d, bool ok) {
    CString text;
    text.Format(L"%s, %s '%s'", (ok ? Language.Common_ScanSuccessful : Language.Common_ScanFailed).toWChar(),
                Language.Common_Project.toWChar(), d.pProject->Projectname.toWChar());
    Post(d, text, LoglevelInfo);
}

// Counts the worker among those that want the network while it lives.
class CInCycle {
public:
    CInCycle() { ++ProjectsInCycle; }
    ~CInCycle() { --ProjectsInCycle; }
    CInCycle(const CInCycle&) = delete;
    CInCycle& operator=(const CInCycle&) = delete;
};

CCycleOutcome OutcomeOf(bool ok, const CProjectCycle& cycle) {
    if (!ok) return CCycleOutcome::Failed;
    return cycle.HeldBack() > 0 ? CCycleOutcome::HeldBack : CCycleOutcome::Succeeded;
}

void KeepPlan(CProjectWorkerThreadData& d, const std::string& Plan) {
    std::lock_guard<std::mutex> guard(d.PlanLock);
    d.PlanText += Plan;
}

void RunCycles(CProjectWorkerThreadData& d, CProjectCycle& cycle) {
    const CInCycle counted;
    CCycleOutcome outcome = CCycleOutcome::Succeeded;
    for (;;) {
        PostNamed(d, Language.Server_Scanner_StartScanProject, LoglevelInfo);
        const bool scanned = cycle.Scan();
        const bool ok = scanned && SyncWithServer(d, cycle);
        ReportCycle(d, ok);
        outcome = std::max(outcome, OutcomeOf(ok, cycle));
        if (ok) KeepPlan(d, cycle.Plan());
        // A synchronisation that stopped at its per-cycle limit goes on
        // without waiting for the scan timer, from a fresh scan: deciding
        // against the scan taken before the transfers could undo them. It
        // waits a minute first when other projects want their turn, or
        // when it moved nothing and would only repeat itself.
        if (!scanned || !d.pProject->ContinueScanAfter1Min || Stopping(d)) break;
        if (!CProjectHandler::ContinueAtOnce(ok && cycle.MovedFiles(), ProjectsInCycle - 1))
            CProjectHandler::Pause(60 * 1000);
        if (Stopping(d)) break;
    }
    d.LastOutcome = outcome;
    ++d.CyclesCompleted;
    Config.CounterScanProjects = 0;
    Config.ScanActive = false;
    AnnounceCycleEnd();  // to the scan timer, and to a caller waiting for the cycles (--once)
}

// Waits for cycle requests and runs them until told to stop.
void RunWorker(CProjectWorkerThreadData& d, CProjectCycle& cycle) {
    const CIdlePriority idle;
    if (idle.Lowered())
        PostNamed(d, Language.Server_Scanner_ProjectThreadStartingPrioOK, LoglevelInfo);
    else
        PostNamed(d, Language.Server_Scanner_ProjectThreadStartingPrioFailed, LoglevelWarning);

    // The wake-up comes with every request and with Stop; the time limit
    // only catches a TerminateApp that nobody announced to this handler.
    // No cycle starts once the client terminates.
    while (!Stopping(d)) {
        d.Wakeup.WaitFor(std::chrono::minutes(1), [&] { return d.ScanProjectEvent || Stopping(d); });
        if (d.ScanProjectEvent.exchange(false) && !Stopping(d)) RunCycles(d, cycle);
    }
}

}  // namespace

void CProjectHandler::WorkerThread(CProjectWorkerThreadData* pThreadData, CProjectCycleFactory Factory) {
    CProjectWorkerThreadData& d = *pThreadData;
    RunWorker(d, *Factory(d.pMainDlg, d.pProject));
    // The cycle is destroyed by now: once the flag is down, the handler and
    // the project may go.
    d.TerminatedEvent = true;
    d.WorkerThreadHandle = false;
}
