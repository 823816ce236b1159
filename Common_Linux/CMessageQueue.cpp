#include "Common_Linux/CMessageQueue.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>

namespace {

constexpr size_t PayloadSize = sizeof(StructMessageQueue::pData);

// The queue the current thread receives from, so that a callback posting to
// its own full queue fails instead of waiting for itself.
thread_local int ReceivingQueueId = -1;

bool QueueIsOurs(const msqid_ds& state) {
    const uid_t me = geteuid();
    return state.msg_perm.uid == me && state.msg_perm.cuid == me &&
           (state.msg_perm.mode & 077) == 0;
}

}  // namespace

std::atomic<CMessageQueue::FailedSendRelease> CMessageQueue::ReleaseOnFailedSend{nullptr};

CMessageQueue::~CMessageQueue() { Close(); }

key_t CMessageQueue::QueueKey(const char* pathname, int Queue_id) {
    const key_t base = ftok(pathname, Queue_id);
    if (base == -1) return -1;
    // Multiplying by an odd constant is a bijection modulo 2^31, so for one
    // path and number no two processes get the same key.
    const uint32_t spread = (static_cast<uint32_t>(getpid()) * 0x9E3779B1u) & 0x7FFFFFFFu;
    const uint32_t mixed = (static_cast<uint32_t>(base) ^ spread) & 0x7FFFFFFFu;
    return mixed != 0 ? static_cast<key_t>(mixed) : static_cast<key_t>(0x7FFFFFFF);
}

void CMessageQueue::SetFailedSendRelease(FailedSendRelease Release) {
    ReleaseOnFailedSend.store(Release);
}

bool CMessageQueue::Init(const char* pathname, int Queue_id, MessageQueueCallback Callback) {
    Close();
    ThreadDataMessageQueue.ThreadRunning = false;
    ThreadDataMessageQueue.ThreadHasEnded = false;
    key = QueueKey(pathname, Queue_id);
    if (key <= 0 || !Callback) return false;

    CThreadDataMessageQueue& data = ThreadDataMessageQueue;
    data.ThreadEnd = false;
    data.key = key;
    data.msgid = OpenOwnQueue(key, true);
    msgid = data.msgid;
    if (data.msgid < 0) return false;
    // Left over from an earlier process with this key: its pointers are
    // meaningless here. Done before Init returns, so nothing posted after
    // Init can be mistaken for a leftover.
    DiscardLeftovers(data.msgid);
    data.pCallback = std::move(Callback);
    try {
        ReceiverThread = std::thread(MessageQueueReceiverThread, &data);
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

void CMessageQueue::MessageQueueReceiverThread(CThreadDataMessageQueue* pThreadData) {
    CThreadDataMessageQueue& data = *pThreadData;
    data.ThreadRunning = true;
    const int queueId = data.msgid;
    ReceivingQueueId = queueId;
    try {
        // Blocks until a message comes; Close wakes it by removing the queue.
        while (!data.ThreadEnd) {
            if (msgrcv(queueId, &data.MessageQueue, PayloadSize, 0, MSG_NOERROR) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (data.pCallback) data.pCallback(&data.MessageQueue);
        }
    } catch (...) {
        // A failing callback ends the dispatching.
    }
    ReceivingQueueId = -1;
    data.ThreadHasEnded = true;
}

bool CMessageQueue::SendMessage(void* pData, unsigned long ID) {
    if (Post(pData, ID)) return true;
    if (FailedSendRelease release = ReleaseOnFailedSend.load()) release(pData, ID);
    return false;
}

bool CMessageQueue::Post(void* pData, unsigned long ID) {
    if (key <= 0 || ID == 0 || ID > static_cast<unsigned long>(LONG_MAX)) return false;
    // Never created here: a queue without its receiver would only collect
    // messages nobody reads and outlive the process.
    const int id = OpenOwnQueue(key, false);
    if (id < 0) return false;
    msgid = id;
    const StructMessageQueue message{static_cast<long>(ID), pData};
    const int flags = id == ReceivingQueueId ? IPC_NOWAIT : 0;
    while (msgsnd(id, &message, PayloadSize, flags) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void CMessageQueue::Close() {
    WaitUntilDrained();
    StopReceiver();
}

void CMessageQueue::WaitUntilDrained() const {
    for (int check = 0; check < 1000; ++check) {
        if (ThreadDataMessageQueue.ThreadHasEnded) return;  // nobody left to empty it
        msqid_ds state{};
        if (msgctl(msgid, IPC_STAT, &state) != 0 || state.msg_qnum == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CMessageQueue::StopReceiver() {
    CThreadDataMessageQueue& data = ThreadDataMessageQueue;
    if (data.msgid < 0) return;  // send-only: the queue belongs to its receiver
    data.ThreadEnd = true;
    msgctl(data.msgid, IPC_RMID, nullptr);  // wakes the waiting receive
    if (ReceiverThread.joinable()) {
        if (ReceiverThread.get_id() == std::this_thread::get_id())
            ReceiverThread.detach();  // closed from its own callback
        else
            ReceiverThread.join();
    }
    data.ThreadRunning = false;
    data.msgid = -1;
    msgid = -1;
}

void PostMessage(void* m_hWnd, unsigned int MessageID, void* pData, void* /*pExtraData*/) {
    if (m_hWnd) static_cast<CMessageQueue*>(m_hWnd)->SendMessage(pData, MessageID);
}
