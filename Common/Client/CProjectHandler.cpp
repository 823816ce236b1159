/*
 * Starts and stops the two detached threads of a project, passes scan requests to the worker and
 * runs the temperature watcher's loop. The dialog, project and cycle factory have to be set before
 * Start, which copies them into the thread data or passes them to the thread. As detached threads
 * cannot be joined, each has a running flag that Stop and the destructor poll. Requests and stops
 * travel as atomic flags followed by a wakeup.
 */
#include "Common/Client/CProjectHandler.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CIdlePriority.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CTemperatureAlarms.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

// Guards CurrentPause, which is shared by all handlers and may be replaced while their threads
// pause.
std::mutex PauseLock;
CProjectHandler::PauseFunction CurrentPause;

void SleepSteps(int Milliseconds) { PauseUnlessTerminating(std::chrono::milliseconds(Milliseconds)); }

// The temperature watcher looks again when the reported value changes (the
// keep-alive thread announces it); the limit only bounds a change that went
// unannounced.
constexpr auto TemperaturePassLimit = std::chrono::minutes(1);

bool Stopping(const std::atomic<bool>& StopEvent) { return StopEvent || TerminateApp; }

}  // namespace

void CProjectHandler::SetPause(PauseFunction Pause) {
    std::lock_guard<std::mutex> guard(PauseLock);
    CurrentPause = std::move(Pause);
}

void CProjectHandler::Pause(int Milliseconds) {
    // Copied under the lock but called outside it: a pause of a minute would otherwise block
    // SetPause and every other thread's Pause for that long.
    PauseFunction pause;
    {
        std::lock_guard<std::mutex> guard(PauseLock);
        pause = CurrentPause;
    }
    if (pause)
        pause(Milliseconds);
    else
        SleepSteps(Milliseconds);
}

// Both threads use this object's members, so it waits for them beyond
// Stop's limit, however long a cycle in flight takes.
CProjectHandler::~CProjectHandler() {
    // Stop can return at its deadline with a thread still running, hence the loop without a limit
    // after it.
    Stop();
    while (TemperatureThreadData.TemperatureThreadHandle || WorkerThreadData.WorkerThreadHandle)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CProjectHandler::Start() {
    void* queue = QueueOf(pMainDlg);
    if (pMainDlg == nullptr || pProject == nullptr) {
        PostLogMessage(queue, Language.Server_Scanner_NoProjectData, LoglevelError);
        return;
    }
    CString text;
    text.Format(L"%s %s '%s'; %s: %s", Language.Common_Starting.toWChar(),
                Language.Common_Project.toWChar(), pProject->Projectname.toWChar(),
                Language.Label_Rootpath.toWChar(), pProject->Rootpath.toWChar());
    PostLogMessage(queue, text, LoglevelInfo);

    TemperatureThreadData.pMainDlg = pMainDlg;
    // Set before the thread exists. Set afterwards, it could overwrite the false of a thread that
    // had already ended, and the destructor would wait forever.
    TemperatureThreadData.TemperatureThreadHandle = true;
    try {
        std::thread(TemperatureThread, &TemperatureThreadData).detach();
    } catch (const std::system_error&) {
        // No thread will clear the flag now, so it is cleared here for those who poll it. The
        // worker is still started without the watcher.
        TemperatureThreadData.TemperatureThreadHandle = false;
        PostLogMessage(queue, Language.Error_FailedStartTemperatureThread, LoglevelError);
    }
    Pause(300);

    WorkerThreadData.pMainDlg = pMainDlg;
    WorkerThreadData.pProject = pProject;
    WorkerThreadData.WorkerThreadHandle = true;
    try {
        std::thread(WorkerThread, &WorkerThreadData, CycleFactory).detach();
    } catch (const std::system_error&) {
        WorkerThreadData.WorkerThreadHandle = false;
        PostLogMessage(queue, Language.Error_FailedStartProjectHandlerThread, LoglevelError);
    }
}

std::string CProjectHandler::Plan() {
    // The lock covers copying the text into the return value, so a caller never sees a
    // half-written plan.
    std::lock_guard<std::mutex> guard(WorkerThreadData.PlanLock);
    return WorkerThreadData.PlanText;
}

bool CProjectHandler::ContinueAtOnce(bool MovedFiles, int OtherProjectsWanting) {
    return MovedFiles && OtherProjectsWanting == 0;
}

void CProjectHandler::ScanProject() {
    if (pProject == nullptr || !pProject->Ready) return;
    // The flag is set before the notification, so that a woken worker finds the request. Being a
    // flag and not a counter, it merges requests made before it is cleared.
    WorkerThreadData.ScanProjectEvent = true;
    WorkerThreadData.Wakeup.Notify();
}

void CProjectHandler::Stop() {
    // Both flags are set before either wakeup, so the two threads wind down side by side.
    TemperatureThreadData.StopEvent = true;
    WorkerThreadData.StopEvent = true;
    StopWakeup.Notify();  // the temperature watcher sleeps on it
    WorkerThreadData.Wakeup.Notify();
    // One deadline covers both threads, so the wait is about 10 seconds in total, not for each.
    // The steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((TemperatureThreadData.TemperatureThreadHandle || WorkerThreadData.WorkerThreadHandle) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CProjectHandler::TemperatureThread(CTemperatureThreadData* pThreadData) {
    void* queue = QueueOf(pThreadData->pMainDlg);
    const CIdlePriority idle;
    if (idle.Lowered())
        PostLogMessage(queue, Language.Server_Scanner_TemperatureThreadStartingPrioOK, LoglevelInfo);
    else
        PostLogMessage(queue, Language.Server_Scanner_TemperatureThreadStartingPrioFailed,
                       LoglevelWarning);

    CTemperatureAlarms alarms;
    while (!Stopping(pThreadData->StopEvent)) {
        // Read once, so that the alarms and the wake condition below refer to the same value. A
        // change during Evaluate then already differs from seen and is not lost.
        const int seen = Config.CurrentServerTemperature;
        for (const auto& alarm : alarms.Evaluate(seen)) PostLogMessage(queue, alarm.Text, alarm.Level);
        StopWakeup.WaitFor(TemperaturePassLimit, [&] {
            return Stopping(pThreadData->StopEvent) || Config.CurrentServerTemperature != seen;
        });
    }
    pThreadData->TerminatedEvent = true;
    // Must stay the last access to pThreadData: once this flag is false, the destructor may finish
    // and the data is gone.
    pThreadData->TemperatureThreadHandle = false;
}
