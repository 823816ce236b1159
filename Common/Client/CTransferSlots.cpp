#include "Common/Client/CTransferSlots.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CIdlePriority.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CMessageQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// The receiver answers a connection request within a connection time-out;
// a request lost on the way must not hold the synchronisation for ever.
constexpr auto ConnectionWait = std::chrono::seconds(60);

// The slot threads that have not ended. A thread counts itself out as its
// very last step, under the lock and with the waiter told before the lock
// is let go, so once WaitUntilEnded has seen none left, no slot thread
// touches anything any more.
struct CRunningSlots {
    std::mutex Lock;
    std::condition_variable Ended;
    int Count = 0;
};
CRunningSlots RunningSlots;

void CountIn() {
    std::lock_guard<std::mutex> lock(RunningSlots.Lock);
    ++RunningSlots.Count;
}

void CountOut() {
    std::lock_guard<std::mutex> lock(RunningSlots.Lock);
    --RunningSlots.Count;
    RunningSlots.Ended.notify_all();
}

// The slots run in the client's environment.
const CClientTiming& Timing() { return CClientEnvironment::Process().Timing(); }

Milliseconds Step() { return Timing().SlotStep(); }

// Sleeps up to Length in 10 ms steps; ends early when the application stops.
void Pause(Milliseconds Length) {
    const auto deadline = Clock::now() + Length;
    while (!TerminateApp && Clock::now() < deadline)
        std::this_thread::sleep_for(std::min<Clock::duration>(Milliseconds(10), deadline - Clock::now()));
}

// "<entry> <slot>" at level Info, when somebody listens.
void PostSlotLine(CMainDialog* Dlg, const CString& Entry, unsigned int Slot) {
    void* queue = QueueOf(Dlg);
    if (queue == nullptr) return;
    CString text;
    text.Format(L"%s %d", Entry.toWChar(), static_cast<int>(Slot));
    PostLogMessage(queue, text, LoglevelInfo);
}

// Has the receiver create a fresh connection for the slot; true when it did.
bool RequestConnection(CMainDialog* Dlg, unsigned int Slot) {
    void* queue = QueueOf(Dlg);
    if (queue == nullptr) return false;
    CTransferFileData& slot = TransferFileData[Slot];
    slot.Done = false;
    slot.InitFailed = false;
    PostMessage(queue, MessageCreateNewDataTransfer, new CTransferFileDataIndex{Slot}, nullptr);
    const auto deadline = Clock::now() + ConnectionWait;
    while (!slot.Done && !TerminateApp && Clock::now() < deadline)
        TransferSlotsChanged.WaitFor(Step(), [&slot] { return slot.Done.load(); });
    return slot.Done && !slot.InitFailed;
}

bool SlotFree() { return !TransferFileData[0].InUse || !TransferFileData[1].InUse; }

// Waits one step, or less when a slot changes; the project's connection
// gets a keep-alive once StepsPerKeepAlive steps have passed since the last.
void WaitForSlotChange(const CTransferSlots::KeepAlive& ProjectConnection,
                       const std::function<bool()>& Ready, Clock::time_point& LastKeepAlive) {
    TransferSlotsChanged.WaitFor(Step(), Ready);
    if (Clock::now() - LastKeepAlive >= Step() * Timing().SlotStepsPerKeepAlive()) {
        ProjectConnection();
        LastKeepAlive = Clock::now();
    }
}

// The first free slot, lower number first, once there is one; -1 when the
// application stops first. The project's connection gets a keep-alive
// every StepsPerKeepAlive steps meanwhile.
int WaitForFreeSlot(const CTransferSlots::KeepAlive& ProjectConnection) {
    auto lastKeepAlive = Clock::now();
    while (!TerminateApp) {
        for (unsigned int k = 0; k < 2; ++k) {
            if (!TransferFileData[k].InUse) return static_cast<int>(k);
        }
        WaitForSlotChange(ProjectConnection, SlotFree, lastKeepAlive);
    }
    return -1;
}

template <class Record>
bool StartSlot(CProject* Project, const CTransferSlots::KeepAlive& ProjectConnection, const Record& Transfer,
               void (*Thread)(Record*), const CString& StartFailure) {
    CMainDialog* dlg = Transfer.pMainDlg;
    const int found = WaitForFreeSlot(ProjectConnection);
    if (found < 0) return false;
    const auto k = static_cast<unsigned int>(found);
    PostSlotLine(dlg, Language.Client_Common_OpenParallelConnection, k);
    CTransferFileData& slot = TransferFileData[k];
    slot.pProject = Project;
    if (!RequestConnection(dlg, k)) return false;
    slot.InUse = true;
    auto record = std::make_unique<Record>(Transfer);
    record->TransferFileDataIndex = k;
    record->SlotIndex = static_cast<int>(k) + 1;
    CountIn();
    try {
        std::thread(Thread, record.get()).detach();
        record.release();  // the thread's now
        return true;
    } catch (const std::system_error&) {
        CountOut();
        if (void* queue = QueueOf(dlg)) PostLogMessage(queue, StartFailure, LoglevelError);
        // Released at once: the passes wait for slots in use.
        slot.pProject = nullptr;
        slot.InUse = false;
        TransferSlotsChanged.Notify();
        return false;
    }
}

bool SlotLogin(CNetzwerkHandling& Network, CProject& Project) {
    Network.SetLinuxIDs(Project.LinuxUserID, Project.LinuxGroupID);
    CString unusedHash;
    const CLoginRequest login{Project.Projectname, Project.XMLProjectname, Project.Username,
                              Project.Userpassword, Project.ClientName};
    return Network.Login(login, CConnectionRole::TransferSlot, unusedHash, &Project);
}

bool Move(CNetzwerkHandling& Network, const CDataTransferReceiverData& Download) {
    return Network.ReceiveFile(Download.Foldername, Download.Filename, Download.Filesize,
                               Download.WriteTime, Download.NumberFilesSynced, Download.SlotIndex,
                               false, Download.Check);
}

bool Move(CNetzwerkHandling& Network, const CDataTransferTransmitData& Upload) {
    return Network.SendFile(Upload.Foldername, Upload.Filename, Upload.WriteTime, Upload.Filesize,
                            Upload.SlotIndex);
}

// A file the transfer held back: its Warning, and the count the cycle takes;
// a transfer that failed otherwise is counted too, so that the cycle fails.
template <class Record>
void CountOutcome(bool Moved, const CNetzwerkHandling& Network, const Record& Transfer,
                  CProject& Project) {
    const CHoldReason reason = Network.LastHold();
    if (reason == CHoldReason::None) {
        if (!Moved && !TerminateApp) ++Project.SlotTransfersFailed;
        return;
    }
    if (!Network.LastHoldLogged())
        PostHeldBack(Transfer.pMainDlg, Transfer.Foldername, Transfer.Filename, reason);
    if (reason == CHoldReason::ReadOnly) {
        const std::lock_guard<std::mutex> lock(Project.SlotHeldLock);
        Project.SlotReadOnlyFiles.emplace_back(Transfer.Foldername.ToUtf8(),
                                               Transfer.Filename.ToUtf8());
    }
    ++Project.SlotFilesHeldBack;
    if (KeepsBaselines(reason)) ++Project.SlotFilesKeepingBaselines;
}

template <class Record>
void RunSlot(Record* pThreadData) {
    std::unique_ptr<Record> record(pThreadData);
    const CIdlePriority idle;
    if (!idle.Lowered())
        std::fprintf(stderr, "sched_setscheduler: idle priority refused\n");
    const unsigned int k = record->TransferFileDataIndex;
    CTransferFileData& slot = TransferFileData[k];
    CProject* project = slot.pProject;
    for (int attempt = 1; project != nullptr && !TerminateApp; ++attempt) {
        // Read again after every request: the receiver replaced it.
        CNetzwerkHandling* network = slot.pNetwork;
        if (network != nullptr && SlotLogin(*network, *project)) {
            const bool moved = Move(*network, *record);
            CountOutcome(moved, *network, *record, *project);
            if (!TerminateApp) network->Logout(project, CConnectionRole::TransferSlot);
            break;
        }
        if (attempt == CTransferSlots::LoginAttempts) {
            project->KillSync = true;
            break;
        }
        Pause(Timing().SlotLoginPause());
        if (TerminateApp || !RequestConnection(record->pMainDlg, k)) break;
    }
    PostSlotLine(record->pMainDlg, Language.Client_Common_CloseParallelConnection, k);
    record.reset();
    slot.pProject = nullptr;
    slot.InUse = false;
    TransferSlotsChanged.Notify();
    CountOut();
}

}  // namespace

bool CTransferSlots::HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                              const CDataTransferReceiverData& Download) {
    return StartSlot(Project, ProjectConnection, Download, &DataTransferReceiver,
                     Language.Error_FailedStartReceiverThread);
}

bool CTransferSlots::HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                              const CDataTransferTransmitData& Upload) {
    return StartSlot(Project, ProjectConnection, Upload, &DataTransferTransmit,
                     Language.Error_FailedStartTransmitterThread);
}

bool CTransferSlots::AnyInUse() { return TransferFileData[0].InUse || TransferFileData[1].InUse; }

void CTransferSlots::WaitUntilIdle(const KeepAlive& ProjectConnection) {
    auto lastKeepAlive = Clock::now();
    while (AnyInUse() && !TerminateApp)
        WaitForSlotChange(ProjectConnection, [] { return !AnyInUse(); }, lastKeepAlive);
}

bool CTransferSlots::WaitUntilEnded(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> lock(RunningSlots.Lock);
    return RunningSlots.Ended.wait_for(lock, Limit, [] { return RunningSlots.Count == 0; });
}

void CTransferSlots::DataTransferReceiver(CDataTransferReceiverData* pThreadData) {
    RunSlot(pThreadData);
}

void CTransferSlots::DataTransferTransmit(CDataTransferTransmitData* pThreadData) {
    RunSlot(pThreadData);
}
