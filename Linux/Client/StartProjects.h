// The client's projects and its scan timer.
#pragma once

#include <string>

#include "Common/Client/CProjectHandler.h"

struct CWorkerThreadData {
    int dummy = 0;
};

extern CWorkerThreadData WorkerThreadData;

// Creates the per-project objects, starts every project handler and asks
// each for its first cycle.
void StartProjects();
// Asks every project handler for a cycle (a handler passes the request on
// only when its project is Ready).
void ScanProject();
// The scan timer: starts a cycle every Config.ScanIntervallProjects seconds
// of idle time, counted from the end of the last cycle. Ends with TerminateApp.
void WorkerThread(CWorkerThreadData* pThreadData);
// Stops every project handler's threads (at most a few seconds each).
void StopProjects();
// Whether every project ran at least one cycle, and the worst outcome of
// every project's last cycles (Failed without projects).
bool AllProjectsCycled();
CCycleOutcome WorstProjectOutcome();
// The plans of every project's dry-run cycles, in project order.
std::string ProjectPlans();
