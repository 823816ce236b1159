#include "Common/Client/CTransferSlots.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CIdlePriority.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CSlotSession.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common_Linux/CSocketClass.h"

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

// The slots in use: as many as the configuration says, within 1..8.
unsigned int SlotCount() {
    const int configured = Config.TransferSlots;
    return configured < 1 || configured > static_cast<int>(MaxTransferSlots)
               ? CTransferSlots::DefaultSlots
               : static_cast<unsigned int>(configured);
}

CSlotSession Sessions[MaxTransferSlots];

// A slot that can take a file of Project now: one whose thread waits,
// logged in, for it (no login to pay), else the first free one, lower
// number first; -1 when none. A thread parked for another project (none
// should be: a cycle ends its sessions) is asked to leave.
int UsableSlot(const CProject* Project) {
    const unsigned int count = SlotCount();
    for (unsigned int k = 0; k < count; ++k) {
        const CSlotSession::Parking parked = Sessions[k].Parked(Project);
        if (parked == CSlotSession::Parking::ForProject) return static_cast<int>(k);
        if (parked == CSlotSession::Parking::ForAnother) Sessions[k].Leave();
    }
    for (unsigned int k = 0; k < count; ++k) {
        if (!TransferFileData[k].InUse && !TransferFileData[k].Running) return static_cast<int>(k);
    }
    return -1;
}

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

// A slot for a file of Project once there is one; -1 when the
// application stops first. The project's connection gets a keep-alive
// every StepsPerKeepAlive steps meanwhile.
int WaitForSlot(const CProject* Project, const CTransferSlots::KeepAlive& ProjectConnection) {
    auto lastKeepAlive = Clock::now();
    while (!TerminateApp) {
        const int k = UsableSlot(Project);
        if (k >= 0) return k;
        WaitForSlotChange(ProjectConnection, [Project] { return UsableSlot(Project) >= 0; },
                          lastKeepAlive);
    }
    return -1;
}

void RunSlot(unsigned int Slot, CSlotJob Job);

// A new thread with its own connection for the slot; false (the slot free
// again) when the connection or the thread could not be made.
bool StartThread(CProject* Project, unsigned int k, CSlotJob&& Job, const CString& StartFailure) {
    CMainDialog* dlg = std::visit([](const auto& r) { return r.pMainDlg; }, Job);
    PostSlotLine(dlg, Language.Client_Common_OpenParallelConnection, k);
    CTransferFileData& slot = TransferFileData[k];
    slot.pProject = Project;
    if (!RequestConnection(dlg, k)) return false;
    slot.InUse = true;
    slot.Running = true;
    Sessions[k].Start();
    CountIn();
    try {
        std::thread(RunSlot, k, std::move(Job)).detach();
        return true;
    } catch (const std::system_error&) {
        CountOut();
        if (void* queue = QueueOf(dlg)) PostLogMessage(queue, StartFailure, LoglevelError);
        // Released at once: the passes wait for slots in use.
        slot.pProject = nullptr;
        slot.Running = false;
        slot.InUse = false;
        TransferSlotsChanged.Notify();
        return false;
    }
}

template <class Record>
bool StartSlot(CProject* Project, const CTransferSlots::KeepAlive& ProjectConnection,
               const Record& Transfer, const CString& StartFailure) {
    for (;;) {
        const int found = WaitForSlot(Project, ProjectConnection);
        if (found < 0) return false;
        const auto k = static_cast<unsigned int>(found);
        Record record = Transfer;
        record.TransferFileDataIndex = k;
        record.SlotIndex = static_cast<int>(k) + 1;
        if (Sessions[k].Parked(Project) == CSlotSession::Parking::ForProject) {
            // Its thread may leave (idle too long) just now: then look again.
            if (Sessions[k].Give(TransferFileData[k], Project, CSlotJob(std::move(record))))
                return true;
            continue;
        }
        return StartThread(Project, k, CSlotJob(std::move(record)), StartFailure);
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
        if (!Moved && !TerminateApp) Project.SlotTally.AddFailed();
        return;
    }
    if (!Network.LastHoldLogged())
        PostHeldBack(Transfer.pMainDlg, Transfer.Foldername, Transfer.Filename, reason);
    if (reason == CHoldReason::ReadOnly)
        Project.SlotTally.AddReadOnly(Transfer.Foldername.ToUtf8(), Transfer.Filename.ToUtf8());
    Project.SlotTally.AddHeldBack(KeepsBaselines(reason));
}

// Logs the slot's connection in, up to LoginAttempts times with a pause
// and a fresh connection between attempts; Fresh: the slot's connection was
// just made for it. The fifth failure ends the project's cycle (its KillSync).
bool SlotLogIn(unsigned int k, CProject& Project, CMainDialog* Dlg, bool Fresh) {
    for (int attempt = 1; !TerminateApp; ++attempt) {
        if (!Fresh && (TerminateApp || !RequestConnection(Dlg, k))) return false;
        Fresh = false;
        // Read again after every request: the receiver replaced it.
        CNetzwerkHandling* network = TransferFileData[k].pNetwork;
        if (network != nullptr && SlotLogin(*network, Project)) return true;
        if (attempt == CTransferSlots::LoginAttempts) {
            Project.KillSync = true;
            return false;
        }
        Pause(Timing().SlotLoginPause());
    }
    return false;
}

bool StillConnected(CNetzwerkHandling* Network) {
    CSocketClass* socket = Network != nullptr ? Network->GetSocket() : nullptr;
    return socket != nullptr && socket->HoleConnected();
}

// The slot's thread: its first file, then every file handed to it while it
// is parked, on one login.
void RunSlot(unsigned int k, CSlotJob Job) {
    const CIdlePriority idle;
    if (!idle.Lowered())
        std::fprintf(stderr, "sched_setscheduler: idle priority refused\n");
    CTransferFileData& slot = TransferFileData[k];
    CProject* project = slot.pProject;
    CMainDialog* dlg = nullptr;
    bool fresh = true;
    bool loggedIn = false;
    while (project != nullptr && !TerminateApp) {
        dlg = std::visit([](const auto& r) { return r.pMainDlg; }, Job);
        // Lost while parked: a fresh connection and login for this file.
        if (loggedIn && !StillConnected(slot.pNetwork)) loggedIn = false;
        if (!loggedIn) loggedIn = SlotLogIn(k, *project, dlg, fresh);
        fresh = false;
        if (!loggedIn) break;
        CNetzwerkHandling* network = slot.pNetwork;
        std::visit(
            [&](const auto& record) {
                const bool moved = Move(*network, record);
                CountOutcome(moved, *network, record, *project);
            },
            Job);
        // A connection lost on the way ends the thread; the next file gets
        // a fresh one.
        loggedIn = StillConnected(network);
        if (!loggedIn) break;
        network->EnableKeepAlive(true);
        const bool next = Sessions[k].Park(slot, project, Timing().SlotSessionIdleLimit(),
                                           Step(), Job);
        network->EnableKeepAlive(false);
        if (!next) break;
    }
    if (loggedIn && !TerminateApp)
        slot.pNetwork.load()->Logout(project, CConnectionRole::TransferSlot);
    PostSlotLine(dlg, Language.Client_Common_CloseParallelConnection, k);
    slot.pProject = nullptr;
    slot.InUse = false;
    slot.Running = false;
    TransferSlotsChanged.Notify();
    CountOut();
}

}  // namespace

bool CTransferSlots::HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                              const CDataTransferReceiverData& Download) {
    return StartSlot(Project, ProjectConnection, Download, Language.Error_FailedStartReceiverThread);
}

bool CTransferSlots::HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                              const CDataTransferTransmitData& Upload) {
    return StartSlot(Project, ProjectConnection, Upload, Language.Error_FailedStartTransmitterThread);
}

bool CTransferSlots::AnyInUse() {
    for (const auto& slot : TransferFileData)
        if (slot.InUse) return true;
    return false;
}

void CTransferSlots::EndSessions() {
    for (auto& session : Sessions) session.Leave();
}

void CTransferSlots::WaitUntilIdle(const KeepAlive& ProjectConnection) {
    auto lastKeepAlive = Clock::now();
    while (AnyInUse() && !TerminateApp)
        WaitForSlotChange(ProjectConnection, [] { return !AnyInUse(); }, lastKeepAlive);
}

bool CTransferSlots::WaitUntilEnded(std::chrono::milliseconds Limit) {
    EndSessions();
    std::unique_lock<std::mutex> lock(RunningSlots.Lock);
    return RunningSlots.Ended.wait_for(lock, Limit, [] { return RunningSlots.Count == 0; });
}
