/*
 * Sets up a protocol object and a handler for each configured project, links the handlers into a
 * chain and asks them for cycles. The functions for scanning, stopping and reporting walk that
 * chain, so they cover just the projects StartProjects got to. WorkerThread is the timer: it reads
 * ScanActive, the scan counter and CycleEnds to decide when the next ScanProject is due, and
 * sleeps on StopWakeup in between.
 */
#include "Linux/Client/StartProjects.h"

#include <algorithm>
#include <chrono>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectHandler.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

CWorkerThreadData WorkerThreadData;

namespace {

void Post(const CString& text, int level) { PostLogMessage(QueueOf(pMainDlg), text, level); }

void AppendToChain(CProjectHandler* handler) {
    auto* element = new CProjectHandlerChain;
    element->ProjectHandler = handler;
    // tail starts at the chain's head pointer itself, so an empty chain needs no case of its own.
    // Appending at the end keeps the configuration's order, which ProjectPlans passes on.
    CProjectHandlerChain** tail = &RunState.FirstProjectChain;
    while (*tail != nullptr) tail = &(*tail)->NextChainElement;
    *tail = element;
}

// The project's protocol object with its socket. A socket that cannot be
// prepared is reported; the project starts anyway and its connection
// attempts fail later.
void CreateProtocolObject(CProject* project) {
    auto* network = new CNetzwerkHandling;
    network->SetSocket(new CSocketClass);
    network->SetProjectRootpath(project->Rootpath);
    network->SetDlgPointerForMessages(pMainDlg);
    if (!network->Init()) Post(Language.Client_MainDlg_ErrorSocketInit, LoglevelError);
    network->SetGlobalKey(Config.GlobalKey);
    project->pNetwork = network;
    project->ClientName = Config.ClientName;
}

template <typename Visit>
void ForEachHandler(Visit visit) {
    for (auto* e = RunState.FirstProjectChain; e != nullptr; e = e->NextChainElement)
        visit(*e->ProjectHandler);
}

}  // namespace

void StartProjects() {
    if (Config.NumberProjects <= 0) {
        Post(Language.Server_MainDlg_NoProjectsFound, LoglevelError);
        return;
    }
    for (unsigned int slot = 0; slot < MaxTransferSlots; ++slot) TransferFileData[slot].Reset(slot);
    for (CProject* project = Config.FirstProject; project != nullptr && !TerminateApp;
         project = project->NextProject) {
        auto* handler = new CProjectHandler;
        CreateProtocolObject(project);
        handler->SetMainDlgPointer(pMainDlg);
        handler->SetProjectPointer(project);
        // OnMessageReInitSocket finds a project's protocol object through this chain, so the
        // handler is linked in before it starts.
        AppendToChain(handler);
        project->Ready = true;
        handler->Start();
    }
    // Set before the request: a cycle's end clears this flag, and setting it afterwards could undo
    // that and leave WorkerThread waiting for an end already past.
    RunState.ScanActive = true;
    ScanProject();
}

void ScanProject() {
    if (Config.NumberProjects > 0 && !TerminateApp) ForEachHandler([](CProjectHandler& h) { h.ScanProject(); });
}

// Sleeps through the idle seconds instead of counting them one by one: the
// counter is set when the interval is over. A cycle's end (which sets the
// counter back to 0 and clears ScanActive) and the client's end announce
// themselves on the stop wake-up.
void WorkerThread(CWorkerThreadData*) {
    using std::chrono::seconds;
    while (!TerminateApp) {
        if (RunState.ScanActive) {
            StopWakeup.WaitFor(std::chrono::minutes(1),
                               [] { return !RunState.ScanActive || TerminateApp; });
            continue;
        }
        // CycleEnds is remembered before the counter is read. A short cycle may start and end
        // between two looks at ScanActive; the changed number still breaks off the sleep, so that
        // left is worked out again.
        const unsigned ends = CycleEnds;
        // With an interval of 300 and a counter of 0 the thread sleeps 300 seconds; with the
        // counter at 300, left is 0 and the cycle starts at once.
        const int left = Config.ScanIntervallProjects - RunState.CounterScanProjects;
        const bool interrupted = left > 0 && StopWakeup.WaitFor(seconds(left), [ends] {
            return TerminateApp || RunState.ScanActive || CycleEnds != ends;
        });
        if (interrupted || TerminateApp) continue;
        RunState.CounterScanProjects = Config.ScanIntervallProjects;
        RunState.ScanActive = true;
        ScanProject();
    }
}

void StopProjects() {
    ForEachHandler([](CProjectHandler& h) { h.Stop(); });
}

bool AllProjectsCycled() {
    // An empty chain gives true here, while WorstProjectOutcome answers Failed.
    bool all = true;
    ForEachHandler([&](CProjectHandler& h) { all = all && h.CyclesCompleted() > 0; });
    return all;
}

CCycleOutcome WorstProjectOutcome() {
    if (RunState.FirstProjectChain == nullptr) return CCycleOutcome::Failed;
    CCycleOutcome worst = CCycleOutcome::Succeeded;
    // std::max compares the enumerators' values, so a worse outcome must have the larger value.
    ForEachHandler([&](CProjectHandler& h) { worst = std::max(worst, h.LastOutcome()); });
    return worst;
}

std::string ProjectPlans() {
    std::string plans;
    ForEachHandler([&](CProjectHandler& h) { plans += h.Plan(); });
    return plans;
}
