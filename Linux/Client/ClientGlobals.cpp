/*
 * Defines the process-wide state; the functions here change a flag or counter before they notify
 * StopWakeup, so a woken sleeper finds the new value.
 */
#include "Linux/Client/ClientGlobals.h"

#include "Common/Client/CIdlePriority.h"

CMessageQueue MessageQueue;
CMainDialog* pMainDlg = nullptr;
std::atomic<bool> TerminateApp{false};
std::atomic<bool> ScannerActiveOnNetwork{false};
std::atomic<int> ProjectsInCycle{0};
CWakeup StopWakeup;
std::atomic<unsigned> CycleEnds{0};

void AnnounceCycleEnd() {
    ++CycleEnds;
    StopWakeup.Notify();
}

void RequestTerminate() {
    TerminateApp = true;
    CIdlePriority::RaiseAll();  // before the wake-up: the sleepers must get to run
    StopWakeup.Notify();
}

bool PauseUnlessTerminating(std::chrono::milliseconds Duration) {
    // The condition keeps a cycle's end, notified here too, from cutting the pause short.
    return !StopWakeup.WaitFor(Duration, [] { return TerminateApp.load(); });
}
