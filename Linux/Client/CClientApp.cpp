#include "Linux/Client/CClientApp.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CTransferSlots.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CGetWebpage.h"
#include "Common_Linux/CTempFolder.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CLogSink.h"
#include "Linux/Client/ClientGlobals.h"
#include "Linux/Client/LoadConfig.h"
#include "Linux/Client/MessageCallback.h"
#include "Linux/Client/StartProjects.h"

std::atomic<bool> CClientApp::SignalReceived{false};

namespace {

// Within the second a stop may take.
constexpr std::chrono::milliseconds SlotEndWait{500};

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void Post(const CString& text, int level, bool allLevels = false) {
    PostLogMessage(pMainDlg->m_hWnd, text, level, allLevels);
}

// Takes the termination signals for the whole process: they stay blocked in
// every thread and this one thread waits for them, so a signal ends the
// client in any state, start-up included, and no handler runs in the
// middle of other work.
void SignalWatcher(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    CClientApp::SignalReceived = true;
    RequestTerminate();
}

}  // namespace

void CClientApp::InstallSignalHandlers() {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every later thread
    std::thread(SignalWatcher, set).detach();
}

int CClientApp::Run() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const bool utf8Locale = SelectLocale();
    ScannerActiveOnNetwork = false;
    // In --once mode and on a terminal somebody is watching: the lines are
    // shown there as well as in the system log, and with --once the progress
    // of each synchronisation below them.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    CLogSink::SetAlsoStderr(Options.LogStderr || Options.Once || terminal);
    CLogSink::EnableStatus(Options.Once && !Options.DryRun && terminal);
    Config.DryRun = Options.DryRun;
    CLogSink::Open("vuskclient");
    // Every transfer of the vendor services ends as soon as the client does.
    CGetWebpage::SetStopFlag(&TerminateApp);
    // The queue does not exist yet; the question may take long, so it is
    // announced straight to the sink.
    CLogSink::Write("Info: Asking the vendor service for the country: " +
                    CGetWebpage::ServiceBase() + "/helper/getcountry.php");
    Language.Init();
    if (!OpenMainQueue()) {
        std::fprintf(stderr, "vuskclient: cannot open the main message queue\n");
        return ExitCycleFailed;
    }
    PostStartLine();

    Config.StateFolder = CString::FromUtf8(Options.StateFolder);
    // Temporary files of a client that was killed while writing a scan.
    CAtomicFile::RemoveLeftovers(Options.StateFolder);
    LoadConfig(CString::FromUtf8(Options.ConfigPath), pMainDlg->m_hWnd);
    // After the configuration, so that its log level decides about the line.
    if (!utf8Locale)
        Post(L"Locale en_US.UTF-8 is not installed; using C.UTF-8 instead", LoglevelWarning);
    if (!PrepareTempFolder()) {
        Finish();
        return ExitCycleFailed;
    }
    LookUpRelay();
    // A signal during start-up ends the client before any cycle begins.
    if (!TerminateApp) StartProjects();
    if (!TerminateApp && !Options.Once && !StartTimer())
        Post(Language.Error_FailedStartMainWorkerThread, LoglevelError);
    WaitForEnd();
    return Finish();
}

// Every conversion between wide text and UTF-8 depends on a UTF-8 locale;
// without one every non-ASCII file name would be cut short.
bool CClientApp::SelectLocale() {
    if (std::setlocale(LC_ALL, "en_US.UTF-8")) return true;
    std::setlocale(LC_ALL, "C.UTF-8");
    return false;
}

// Transfer files live in a private folder, emptied of what an earlier run
// left there; without it no file could be received safely.
bool CClientApp::PrepareTempFolder() {
    std::string error;
    if (CTempFolder::Prepare(Options.TempFolder, error)) {
        Config.TempFolder = CString::FromUtf8(Options.TempFolder);
        return true;
    }
    Post(CString::FromUtf8(error), LoglevelError);
    return false;
}

bool CClientApp::OpenMainQueue() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    Config.MessageQueuePath = CString::FromUtf8(cwd);
    InstallFailedSendRelease();
    // A client ended by kill -9 leaves its queue in the kernel.
    CMessageQueue::RemoveStaleQueues(cwd, 1);
    if (!MessageQueue.Init(cwd, 1, MessageCallback)) return false;
    auto* sender = new CMessageQueue;
    sender->Init(cwd, 1);
    pMainDlg = new CMainDialog;
    pMainDlg->m_hWnd = sender;
    PauseUnlessTerminating(std::chrono::milliseconds(500));  // let the receiver run
    return true;
}

void CClientApp::PostStartLine() {
    CString text;
    text.Format(L"%s - V%s", Language.Client_MainDlg_ServerStarting.toWChar(),
                CString::FromUtf8(Version).toWChar());
    Post(text, LoglevelInfo, true);
}

// A failed lookup leaves the values empty; the connection code asks again
// when it needs them.
void CClientApp::LookUpRelay() {
    Config.RelayServiceServer.Empty();
    Config.RelayServicePort = 0;
    if (!Config.RelayService || TerminateApp) return;
    const CString failure = CNetzwerkHandling::LookupRelayService();
    if (!failure.IsEmpty()) Post(failure, LoglevelInfo);
}

bool CClientApp::StartTimer() {
    try {
        std::thread(WorkerThread, &WorkerThreadData).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Sleeps until a signal (or, with --once, the end of every project's first
// cycle) is announced on the stop wake-up; the limit only bounds a wait
// whose announcement went astray.
void CClientApp::WaitForEnd() {
    const bool once = Options.Once;
    if (once && Config.NumberProjects <= 0) return;
    while (!StopWakeup.WaitFor(std::chrono::minutes(1),
                               [once] { return TerminateApp || (once && AllProjectsCycled()); })) {
    }
}

// Ends every loop, lets the queued lines reach the log and removes the
// queue. Threads that are still busy (a transfer in flight) are not waited
// for beyond the handlers' own limit; the process ends under them.
int CClientApp::Finish() {
    const CCycleOutcome worst =
        Config.NumberProjects > 0 ? WorstProjectOutcome() : CCycleOutcome::Failed;
    RequestTerminate();
    StopProjects();
    // Slot threads see the end at their next step; their last lines reach
    // the log before the queue goes.
    CTransferSlots::WaitUntilEnded(SlotEndWait);
    MessageQueue.Close();
    CLogSink::ClearStatus();
    // The plans go out whole, in project order, after every log line.
    if (Options.DryRun && !SignalReceived) {
        const std::string plans = ProjectPlans();
        std::fwrite(plans.data(), 1, plans.size(), stdout);
    }
    std::fflush(nullptr);
    // A stop asked for is a successful end, whatever the cycle in flight did.
    if (!Options.Once || SignalReceived) return ExitSuccess;
    if (Config.NumberProjects <= 0) return ExitConfigUnusable;
    return OnceStatus(worst, Options.DryRun);
}

int CClientApp::OnceStatus(CCycleOutcome Worst, bool DryRun) {
    switch (Worst) {
        case CCycleOutcome::Succeeded: return ExitSuccess;
        case CCycleOutcome::HeldBack: return DryRun ? ExitSuccess : ExitHeldBack;
        case CCycleOutcome::Failed: break;
    }
    return ExitCycleFailed;
}
