#include "Linux/Client/CClientApp.h"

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
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CLogSink.h"
#include "Linux/Client/ClientGlobals.h"
#include "Linux/Client/LoadConfig.h"
#include "Linux/Client/MessageCallback.h"
#include "Linux/Client/StartProjects.h"

namespace {

constexpr double ProgramVersion = 6.21;

void OnTerminationSignal(int) { TerminateApp = true; }

void Post(const CString& text, int level, bool allLevels = false) {
    PostLogMessage(pMainDlg->m_hWnd, text, level, allLevels);
}

void SleepUntilTerminated(bool (*done)()) {
    while (!TerminateApp && !(done && done()))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

void CClientApp::InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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
    if (!utf8Locale)
        Post(L"Locale en_US.UTF-8 is not installed; using C.UTF-8 instead", LoglevelWarning);

    Config.StateFolder = CString::FromUtf8(Options.StateFolder);
    LoadConfig(CString::FromUtf8(Options.ConfigPath), pMainDlg->m_hWnd);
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

bool CClientApp::OpenMainQueue() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    Config.MessageQueuePath = CString::FromUtf8(cwd);
    InstallFailedSendRelease();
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
    text.Format(L"%s - V%02.2f", Language.Client_MainDlg_ServerStarting.toWChar(), ProgramVersion);
    Post(text, LoglevelInfo, true);
}

void CClientApp::LookUpRelay() {
    Config.RelayServiceServer.Empty();
    Config.RelayServicePort = 0;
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
    if (!Options.Once) {
        SleepUntilTerminated(nullptr);
        return;
    }
    if (Config.NumberProjects > 0) SleepUntilTerminated(AllProjectsCycled);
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
