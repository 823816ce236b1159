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
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CLogSink.h"
#include "Linux/Client/ClientGlobals.h"
#include "Linux/Client/LoadConfig.h"
#include "Linux/Client/MessageCallback.h"
#include "Linux/Client/StartProjects.h"

namespace {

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

// Waits for a termination signal (or for done() to hold), looking at
// done() every step.
void WaitForSignal(bool (*done)(), std::chrono::milliseconds step) {
    const sigset_t set = TerminationSignals();
    const timespec timeout{static_cast<time_t>(step.count() / 1000), (step.count() % 1000) * 1000000};
    while (!TerminateApp && !(done && done())) {
        if (sigtimedwait(&set, nullptr, &timeout) > 0) TerminateApp = true;
    }
}

}  // namespace

// The signals stay pending until the main thread takes them (every thread
// inherits the mask), so no handler runs in the middle of other work.
void CClientApp::InstallSignalHandlers() {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int CClientApp::Run() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const bool utf8Locale = SelectLocale();
    TerminateApp = false;
    ScannerActiveOnNetwork = false;
    CLogSink::SetAlsoStderr(Options.LogStderr);
    CLogSink::Open("vuskclient");
    Language.Init();
    if (!OpenMainQueue()) {
        std::fprintf(stderr, "vuskclient: cannot open the main message queue\n");
        return 1;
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
        return 1;
    }
    LookUpRelay();
    StartProjects();
    if (!Options.Once && !StartTimer()) Post(Language.Error_FailedStartMainWorkerThread, LoglevelError);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the receiver run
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
    if (Config.RelayService) CNetzwerkHandling::LookupRelayService();
}

bool CClientApp::StartTimer() {
    try {
        std::thread(WorkerThread, &WorkerThreadData).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CClientApp::WaitForEnd() {
    using std::chrono::milliseconds;
    if (!Options.Once)
        WaitForSignal(nullptr, milliseconds(1000));
    else if (Config.NumberProjects > 0)
        WaitForSignal(AllProjectsCycled, milliseconds(100));
}

// Ends every loop, lets the queued lines reach the log and removes the
// queue. Threads that are still busy (a transfer in flight) are not waited
// for beyond the handlers' own limit; the process ends under them.
int CClientApp::Finish() {
    const bool succeeded = Config.NumberProjects > 0 && AllProjectCyclesSucceeded();
    TerminateApp = true;
    StopProjects();
    MessageQueue.Close();
    std::fflush(nullptr);
    if (!Options.Once) return 0;
    return succeeded ? 0 : 1;
}
