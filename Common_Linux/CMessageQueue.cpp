#include "Common_Linux/CMessageQueue.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>

#include "Common_Linux/ProcessGone.h"
#include "Common_Linux/ThreadSanitizer.h"

namespace {

constexpr size_t PayloadSize = sizeof(StructMessageQueue::pData);

// The type of the queue's own messages: Init's claim and Close's drain
// marker. Programs post below it.
constexpr long ControlID = LONG_MAX;

// The queue the current thread receives from, so that a callback posting to
// its own full queue fails instead of waiting for itself.
thread_local int ReceivingQueueId = -1;

// The key scheme: ftok's key mixed with the process id multiplied by an odd
// constant. Multiplying by an odd number is a bijection modulo 2^31, so a
// key gives back the process that uses it.
constexpr uint32_t KeyMask = 0x7FFFFFFFu;
constexpr uint32_t PidSpread = 0x9E3779B1u;
constexpr uint32_t KeyForZero = 0x7FFFFFFFu;  // stands in for a mixed key of 0
constexpr long HighestPid = 4194304;        // the kernel's limit for pid_max

// The inverse of PidSpread modulo 2^32 (Newton's iteration doubles the
// correct low bits each step, from 3 to beyond 32).
constexpr uint32_t InverseSpread() {
    uint32_t inverse = PidSpread;
    for (int step = 0; step < 5; ++step) inverse *= 2u - PidSpread * inverse;
    return inverse;
}
static_assert(PidSpread * InverseSpread() == 1u, "the key scheme must be reversible");

key_t MixKey(key_t base, pid_t pid) {
    const uint32_t spread = (static_cast<uint32_t>(pid) * PidSpread) & KeyMask;
    const uint32_t mixed = (static_cast<uint32_t>(base) ^ spread) & KeyMask;
    return static_cast<key_t>(mixed != 0 ? mixed : KeyForZero);
}

// The process whose key for base is Key; 0 when no process can have it.
pid_t PidOfKey(key_t base, key_t key) {
    const uint32_t k = static_cast<uint32_t>(key);
    if (k == KeyForZero || (k & ~KeyMask) != 0) return 0;  // KeyForZero is ambiguous
    const uint32_t spread = (k ^ static_cast<uint32_t>(base)) & KeyMask;
    const uint32_t pid = (spread * InverseSpread()) & KeyMask;
    if (pid == 0 || pid > HighestPid || MixKey(base, static_cast<pid_t>(pid)) != key) return 0;
    return static_cast<pid_t>(pid);
}

bool QueueIsOurs(const msqid_ds& state) {
    const uid_t me = geteuid();
    return state.msg_perm.uid == me && state.msg_perm.cuid == me &&
           (state.msg_perm.mode & 077) == 0;
}

}  // namespace

std::atomic<CMessageQueue::FailedSendRelease> CMessageQueue::ReleaseOnFailedSend{nullptr};

CMessageQueue::~CMessageQueue() { Close(); }

key_t CMessageQueue::QueueKey(const char* pathname, int Queue_id) {
    return QueueKey(pathname, Queue_id, getpid());
}

// For one path and number no two processes get the same key.
key_t CMessageQueue::QueueKey(const char* pathname, int Queue_id, pid_t Pid) {
    const key_t base = ftok(pathname, Queue_id);
    return base == -1 ? -1 : MixKey(base, Pid);
}

// Walks the kernel's table of queues (MSG_STAT only shows those this user
// may read). A queue whose process id came back for another process is
// kept: only a process that is gone proves the queue is litter.
int CMessageQueue::RemoveStaleQueues(const char* pathname, int Queue_id) {
    const key_t base = ftok(pathname, Queue_id);
    if (base == -1) return 0;
    msginfo info{};
    const int highest = msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds*>(&info));
    int removed = 0;
    for (int index = 0; index <= highest; ++index) {
        msqid_ds state{};
        const int id = msgctl(index, MSG_STAT, &state);
        if (id < 0 || !QueueIsOurs(state)) continue;
        const pid_t owner = PidOfKey(base, state.msg_perm.__key);
        // A key of another path or number decodes to some process too: only
        // the queue's own record of who used it last shows that it is ours.
        // (A send records the process; a receive that was waiting records
        // the receiving thread.)
        const bool usedByOwner = owner == state.msg_lspid || owner == state.msg_lrpid;
        if (owner == 0 || !usedByOwner || owner == getpid() || !ProcessIsGone(owner)) continue;
        if (msgctl(id, IPC_RMID, nullptr) == 0) ++removed;
    }
    return removed;
}

void CMessageQueue::SetFailedSendRelease(FailedSendRelease Release) {
    ReleaseOnFailedSend.store(Release);
}

bool CMessageQueue::Init(const char* pathname, int Queue_id, MessageQueueCallback Callback) {
    Close();
    key = QueueKey(pathname, Queue_id);
    if (key <= 0 || !Callback) return false;

    auto data = std::make_shared<CThreadDataMessageQueue>();
    data->key = key;
    data->msgid = OpenOwnQueue(key, true);
    msgid = data->msgid;
    if (data->msgid < 0) return false;
    // Left over from an earlier process with this key: its pointers are
    // meaningless here. Done before Init returns, so nothing posted after
    // Init can be mistaken for a leftover.
    DiscardLeftovers(data->msgid);
    Claim(data->msgid);
    data->pCallback = std::move(Callback);
    ThreadDataMessageQueue = data;
    try {
        ReceiverThread = std::thread([data] { MessageQueueReceiverThread(data.get()); });
    } catch (const std::system_error&) {
        // Without a thread nothing is dispatched; Close still removes the queue.
    }
    return true;
}

int CMessageQueue::OpenOwnQueue(key_t queueKey, bool create) {
    if (create) {
        const int fresh = msgget(queueKey, IPC_CREAT | IPC_EXCL | 0600);
        if (fresh >= 0 || errno != EEXIST) return fresh;
    }
    // An existing queue is used only when this user made it for itself:
    // anyone else able to post to it could hand us arbitrary pointers.
    const int existing = msgget(queueKey, 0);
    msqid_ds state{};
    if (existing < 0 || msgctl(existing, IPC_STAT, &state) != 0) return -1;
    return QueueIsOurs(state) ? existing : -1;
}

void CMessageQueue::DiscardLeftovers(int queueId) {
    StructMessageQueue leftover;
    while (msgrcv(queueId, &leftover, PayloadSize, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
}

// The kernel records the last process that sent to a queue and the last
// that received from it: one message to itself makes both this process from
// the start, before any other process could find the queue without them.
void CMessageQueue::Claim(int queueId) {
    const StructMessageQueue claim{ControlID, nullptr};
    StructMessageQueue back;
    if (msgsnd(queueId, &claim, PayloadSize, IPC_NOWAIT) == 0)
        msgrcv(queueId, &back, PayloadSize, ControlID, IPC_NOWAIT | MSG_NOERROR);
}

void CMessageQueue::MessageQueueReceiverThread(CThreadDataMessageQueue* pThreadData) {
    CThreadDataMessageQueue& data = *pThreadData;
    data.ThreadRunning = true;
    const int queueId = data.msgid;
    ReceivingQueueId = queueId;
    const StructMessageQueue& message = data.MessageQueue;
    try {
        // Blocks until a message comes. Close's marker (its own record as
        // payload) comes after everything posted before Close; removing the
        // queue wakes the receive as well.
        while (!data.ThreadEnd) {
            if (msgrcv(queueId, &data.MessageQueue, PayloadSize, 0, MSG_NOERROR) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (message.MessageID == ControlID && message.pData == pThreadData) break;
            TSAN_ACQUIRE(data.MessageQueue.pData);  // what the sender wrote before
            if (data.pCallback) data.pCallback(&data.MessageQueue);
        }
    } catch (...) {
        // A failing callback ends the dispatching.
    }
    ReceivingQueueId = -1;
    {
        std::lock_guard<std::mutex> hold(data.EndLock);
        data.ThreadHasEnded = true;
    }
    data.Ended.notify_all();
}

bool CMessageQueue::SendMessage(void* pData, unsigned long ID) {
    if (Post(pData, ID)) return true;
    if (FailedSendRelease release = ReleaseOnFailedSend.load()) release(pData, ID);
    return false;
}

bool CMessageQueue::Post(void* pData, unsigned long ID) {
    if (key <= 0 || ID == 0 || ID >= static_cast<unsigned long>(ControlID)) return false;
    // Never created here: a queue without its receiver would only collect
    // messages nobody reads and outlive the process.
    const int id = OpenOwnQueue(key, false);
    if (id < 0) return false;
    msgid = id;
    const StructMessageQueue message{static_cast<long>(ID), pData};
    const int flags = id == ReceivingQueueId ? IPC_NOWAIT : 0;
    TSAN_RELEASE(pData);  // the kernel hands the record over in order
    while (msgsnd(id, &message, PayloadSize, flags) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void CMessageQueue::Close(std::chrono::milliseconds Limit) {
    if (!ThreadDataMessageQueue) {
        WaitUntilDrained();
        return;
    }
    const Clock::time_point deadline = Clock::now() + Limit;
    if (ReceiverThread.joinable() && ReceiverThread.get_id() != std::this_thread::get_id()) {
        PostDrainMarker(deadline);
        AwaitReceiverEnd(deadline);
    }
    StopReceiver();
}

// A send-only object: its receiver is elsewhere in the process.
void CMessageQueue::WaitUntilDrained() const {
    for (int check = 0; check < 1000; ++check) {
        msqid_ds state{};
        if (msgctl(msgid, IPC_STAT, &state) != 0 || state.msg_qnum == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Queued behind everything posted so far. The queue is full only while the
// receiver is busy: then it is tried again as the receiver makes room.
bool CMessageQueue::PostDrainMarker(Clock::time_point Deadline) const {
    CThreadDataMessageQueue& data = *ThreadDataMessageQueue;
    const StructMessageQueue marker{ControlID, &data};
    while (msgsnd(data.msgid, &marker, PayloadSize, IPC_NOWAIT) != 0) {
        if (errno != EAGAIN && errno != EINTR) return false;
        const Clock::time_point retry = Clock::now() + std::chrono::milliseconds(5);
        if (retry >= Deadline || AwaitReceiverEnd(retry)) return false;
    }
    return true;
}

bool CMessageQueue::AwaitReceiverEnd(Clock::time_point Deadline) const {
    CThreadDataMessageQueue& data = *ThreadDataMessageQueue;
    std::unique_lock<std::mutex> hold(data.EndLock);
    return data.Ended.wait_until(hold, Deadline, [&data] { return data.ThreadHasEnded.load(); });
}

void CMessageQueue::StopReceiver() {
    CThreadDataMessageQueue& data = *ThreadDataMessageQueue;
    data.ThreadEnd = true;
    msgctl(data.msgid, IPC_RMID, nullptr);  // wakes a waiting receive
    if (ReceiverThread.joinable()) {
        // A thread that has not ended by now is busy (in a callback, perhaps
        // the one that called Close): it ends on its own, with the record it
        // shares, once the callback returns.
        if (data.ThreadHasEnded && ReceiverThread.get_id() != std::this_thread::get_id()) {
            ReceiverThread.join();
            data.ThreadRunning = false;
        } else {
            ReceiverThread.detach();
        }
    }
    ThreadDataMessageQueue.reset();
    msgid = -1;
}

void PostMessage(void* m_hWnd, unsigned int MessageID, void* pData, void* /*pExtraData*/) {
    if (m_hWnd) static_cast<CMessageQueue*>(m_hWnd)->SendMessage(pData, MessageID);
}
