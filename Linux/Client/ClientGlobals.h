// Objects of vuskclient that exist once for the whole life of the process.
// Config lives in CConfig.h and Language in CLanguage.h.
#pragma once

#include <atomic>
#include <chrono>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CWakeup.h"
#include "Common_Linux/CMessageQueue.h"

// The main queue; its receiver thread runs MessageCallback.
extern CMessageQueue MessageQueue;
// Handed to every module; m_hWnd is a send-only twin of MessageQueue.
extern CMainDialog* pMainDlg;
// Every loop of the client ends when this is set (SIGTERM, SIGINT, --once).
// Set it with RequestTerminate, which also wakes every sleeper.
extern std::atomic<bool> TerminateApp;
// One project is synchronising with the server.
extern std::atomic<bool> ScannerActiveOnNetwork;
// Project workers that run cycles for a request now: scanning, waiting for
// the network, synchronising or waiting for their next cycle. Each counts
// itself from the request's first cycle to the end of its last.
extern std::atomic<int> ProjectsInCycle;

// The one wake-up of the client's timed sleeps (keep-alive interval, scan
// timer, pauses): notified when TerminateApp or another stop flag that a
// sleeper watches is set. Sleepers wait on it with their own condition.
extern CWakeup StopWakeup;

// Cycles ended so far (a project worker counts each end, after setting
// Config.CounterScanProjects back to 0): the scan timer, which sleeps
// through the interval instead of counting seconds, starts again from 0.
extern std::atomic<unsigned> CycleEnds;
// Counts a cycle's end and wakes the scan timer.
void AnnounceCycleEnd();

// Sets TerminateApp and wakes every sleeper.
void RequestTerminate();
// Sleeps Duration unless the client terminates first; false when it does.
bool PauseUnlessTerminating(std::chrono::milliseconds Duration);
