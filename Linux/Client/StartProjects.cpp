#include "Linux/Client/StartProjects.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectHandler.h"
#include "Common/Client/CTransferFileData.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"

CWorkerThreadData WorkerThreadData;

namespace {

void Post(const CString& text, int level) { PostLogMessage(QueueOf(pMainDlg), text, level); }

void AppendToChain(CProjectHandler* handler) {
    auto* element = new CProjectHandlerChain;
    element->ProjectHandler = handler;
    CProjectHandlerChain** tail = &Config.FirstProjectChain;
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
    for (auto* e = Config.FirstProjectChain; e != nullptr; e = e->NextChainElement) visit(*e->ProjectHandler);
}

// Sleeps until just past the next full second of the clock.
void SleepToNextSecond() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long toNext = 1000 - now.tv_nsec / 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds(toNext + 5));
}

int CurrentSecond() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_sec;
}

}  // namespace

void StartProjects() {
    if (Config.NumberProjects <= 0) {
        Post(Language.Server_MainDlg_NoProjectsFound, LoglevelError);
        return;
    }
    for (unsigned int slot = 0; slot < 2; ++slot) TransferFileData[slot].Reset(slot);
    for (CProject* project = Config.FirstProject; project != nullptr; project = project->NextProject) {
        auto* handler = new CProjectHandler;
        CreateProtocolObject(project);
        handler->SetMainDlgPointer(pMainDlg);
        handler->SetProjectPointer(project);
        AppendToChain(handler);
        project->Ready = true;
        handler->Start();
    }
    Config.ScanActive = true;
    ScanProject();
}

void ScanProject() {
    if (Config.NumberProjects > 0) ForEachHandler([](CProjectHandler& h) { h.ScanProject(); });
}

void WorkerThread(CWorkerThreadData*) {
    int second = CurrentSecond();
    while (!TerminateApp) {
        SleepToNextSecond();
        const int now = CurrentSecond();
        if (now == second) continue;
        second = now;
        if (Config.ScanActive) continue;
        if (++Config.CounterScanProjects == Config.ScanIntervallProjects) {
            Config.ScanActive = true;
            ScanProject();
        }
    }
}

void StopProjects() {
    ForEachHandler([](CProjectHandler& h) { h.Stop(); });
}

bool AllProjectsCycled() {
    bool all = true;
    ForEachHandler([&](CProjectHandler& h) { all = all && h.CyclesCompleted() > 0; });
    return all;
}

bool AllProjectCyclesSucceeded() {
    bool all = Config.FirstProjectChain != nullptr;
    ForEachHandler([&](CProjectHandler& h) { all = all && h.LastCycleSucceeded(); });
    return all;
}
