// One project's handler: a project worker that runs the scan-and-sync cycle
// when asked, and a temperature watcher that turns the server temperature
// into warnings. Only one project worker talks to the server at a time
// (ScannerActiveOnNetwork); each cycle's end restarts the common scan timer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "Common/Client/CProjectCycle.h"
#include "Common/Client/CWakeup.h"

struct CMainDialog;
class CProject;

struct CTemperatureThreadData {
    std::atomic<bool> TemperatureThreadHandle{false};  // the thread is running
    CMainDialog* pMainDlg = nullptr;
    std::atomic<bool> StopEvent{false};
    std::atomic<bool> TerminatedEvent{false};
};

// How a project's cycles ended, from one request up to its last
// continuation; the worse of two outcomes is the larger.
enum class CCycleOutcome {
    Succeeded,  // every step of every cycle was carried out
    HeldBack,   // every cycle ran, but a file was held back
    Failed,     // a cycle failed (or has not ended yet)
};

struct CProjectWorkerThreadData {
    std::atomic<bool> WorkerThreadHandle{false};  // the thread is running
    CMainDialog* pMainDlg = nullptr;
    CProject* pProject = nullptr;
    std::atomic<bool> StopEvent{false};
    std::atomic<bool> TerminatedEvent{false};
    std::atomic<bool> ScanProjectEvent{false};  // a cycle is requested
    CWakeup Wakeup;  // notified when ScanProjectEvent or StopEvent is set
    // Outcome of the cycles so far, for callers that wait for them (--once):
    // set before CyclesCompleted counts the request's end.
    std::atomic<int> CyclesCompleted{0};
    std::atomic<CCycleOutcome> LastOutcome{CCycleOutcome::Failed};
    // The plans of a dry run's cycles, in order.
    std::mutex PlanLock;
    std::string PlanText;
};

class CProjectHandler;

struct CProjectHandlerChain {
    CProjectHandler* ProjectHandler = nullptr;
    CProjectHandlerChain* NextChainElement = nullptr;
};

class CProjectHandler {
public:
    CProjectHandler() = default;
    // Stops both threads and waits until they have ended (the service never
    // destroys a handler; tests do).
    ~CProjectHandler();
    CProjectHandler(const CProjectHandler&) = delete;
    CProjectHandler& operator=(const CProjectHandler&) = delete;

    void SetMainDlgPointer(CMainDialog* pDlg) { pMainDlg = pDlg; }
    void SetProjectPointer(CProject* Project) { pProject = Project; }
    CProject* GetProjectPointer() const { return pProject; }
    // The cycle steps; the product's scanner unless a test says otherwise.
    void SetCycleFactory(CProjectCycleFactory Factory) { CycleFactory = std::move(Factory); }

    // Starts the temperature watcher and the project worker.
    void Start();
    // Requests a cycle when the project is Ready.
    void ScanProject();
    // Asks both threads to end and waits for them (at most a few seconds).
    void Stop();

    int CyclesCompleted() const { return WorkerThreadData.CyclesCompleted; }
    CCycleOutcome LastOutcome() const { return WorkerThreadData.LastOutcome; }
    // The plan lines of the dry-run cycles so far.
    std::string Plan();

    // Whether a cycle that stopped at its per-cycle limit is followed by
    // the next one at once rather than a minute later: only when it moved
    // files (a cycle that moved none would only repeat itself) and no other
    // project wants the network (the others get their turn).
    static bool ContinueAtOnce(bool MovedFiles, int OtherProjectsWanting);

    // Pauses the protocol means (the start pause, the network claim, the
    // minute before a continuation). They end early when the client
    // terminates. Tests replace this to run the waits faster.
    using PauseFunction = std::function<void(int Milliseconds)>;
    static void SetPause(PauseFunction Pause);
    static void Pause(int Milliseconds);

    static void WorkerThread(CProjectWorkerThreadData* pThreadData, CProjectCycleFactory Factory);
    static void TemperatureThread(CTemperatureThreadData* pThreadData);

private:
    CMainDialog* pMainDlg = nullptr;
    CProject* pProject = nullptr;
    CProjectCycleFactory CycleFactory = MakeScannerCycle;
    CTemperatureThreadData TemperatureThreadData;
    CProjectWorkerThreadData WorkerThreadData;
};
