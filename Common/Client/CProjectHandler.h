// One project's handler: a project worker that runs the scan-and-sync cycle
// when asked, and a temperature watcher that turns the server temperature
// into warnings. Only one project worker talks to the server at a time
// (ScannerActiveOnNetwork); each cycle's end restarts the common scan timer.
#pragma once

#include <atomic>
#include <functional>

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

struct CProjectWorkerThreadData {
    std::atomic<bool> WorkerThreadHandle{false};  // the thread is running
    CMainDialog* pMainDlg = nullptr;
    CProject* pProject = nullptr;
    std::atomic<bool> StopEvent{false};
    std::atomic<bool> TerminatedEvent{false};
    std::atomic<bool> ScanProjectEvent{false};  // a cycle is requested
    CWakeup Wakeup;  // notified when ScanProjectEvent or StopEvent is set
    // Outcome of the cycles so far, for callers that wait for them (--once).
    std::atomic<int> CyclesCompleted{0};
    std::atomic<bool> LastCycleSucceeded{false};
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
    bool LastCycleSucceeded() const { return WorkerThreadData.LastCycleSucceeded; }

    // Pauses the protocol means (the start pause, the network claim, the
    // continuation after a limited cycle). They end early when the client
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
