// Carries notifications from any thread to one dispatching thread, the way
// window messages are posted: a sender posts a message ID together with a
// pointer to a record it allocated, and the receiver thread hands each message
// to a callback that acts on it and disposes of the record.
//
// The transport is a System V message queue. Its key is derived from a path,
// a small queue number and the process id, so every process has a queue of
// its own: the pointers the messages carry mean nothing in another process.
// The receiving object creates the queue (owner-only permissions) and removes
// it in Close; send-only objects of the same process, initialised with the
// same path and number, post to it.
//
// Close of a receiving object first lets the receiver dispatch everything
// posted before it, within a limit: a callback that hangs (a system log that
// takes no more lines) must not keep the program from ending. A receiver
// still busy at the limit is left to finish on its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One message as the kernel carries it: the type, then the 8-byte payload.
struct StructMessageQueue {
    long MessageID = 0;  // the message type, greater than 0
    void* pData = nullptr;
};

using MessageQueueCallback = std::function<void(void* pMessage)>;

// Shared between a receiving CMessageQueue and its receiver thread; each
// holds it, so a thread that Close leaves to finish on its own keeps it.
struct CThreadDataMessageQueue {
    std::atomic<bool> ThreadRunning{false};   // written by the thread, cleared by Close
    std::atomic<bool> ThreadEnd{false};       // written by Close
    std::atomic<bool> ThreadHasEnded{false};  // written by the thread under EndLock
    int msgid = -1;
    key_t key = -1;
    MessageQueueCallback pCallback;
    StructMessageQueue MessageQueue;  // receive buffer, overwritten by every receive
    std::mutex EndLock;               // with Ended: Close waits for the thread's end
    std::condition_variable Ended;
};

class CMessageQueue {
public:
    // Disposes of the record of a message that could not be sent; the
    // program decides by ID which records are released and how.
    using FailedSendRelease = void (*)(void* pData, unsigned long ID);
    // How long Close waits for the receiver to dispatch what was posted
    // before it. Dispatching a full queue takes milliseconds while the
    // callbacks work, and a system log being restarted takes lines again
    // within a few seconds; the limit stays well inside the time a service
    // manager grants a stopping service (30 s for vuskclient's unit).
    static constexpr std::chrono::milliseconds DrainLimit{5000};

    CMessageQueue() = default;
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Computes the key. With a callback it also opens the queue, discards
    // whatever an earlier process with the same key left in it and starts
    // the receiver thread, which calls Callback with a StructMessageQueue*
    // for every message. Without a callback it only prepares the object for
    // sending and returns false.
    bool Init(const char* pathname, int Queue_id, MessageQueueCallback Callback = nullptr);
    // Posts one message; blocks while the queue is full. IDs run from 1 to
    // LONG_MAX - 1 (LONG_MAX is the queue's own). On failure the record is
    // handed to the program's FailedSendRelease.
    bool SendMessage(void* pData, unsigned long ID);
    // A receiving object: waits until every message posted before the call
    // has been dispatched (at most Limit), then stops the receiver thread
    // and removes the queue with whatever was posted later. Called from a
    // callback it cannot wait for itself and only stops. A send-only object
    // waits up to about a second for the queue to empty and leaves it to
    // its receiver.
    void Close(std::chrono::milliseconds Limit = DrainLimit);

    // This process's key for a path and queue number; -1 when the path does
    // not exist. The second form gives the key process Pid would use.
    static key_t QueueKey(const char* pathname, int Queue_id);
    static key_t QueueKey(const char* pathname, int Queue_id, pid_t Pid);
    // Removes the queues a process that ended without Close left behind (a
    // kill -9 leaves its queue in the kernel): only queues whose key follows
    // this class's scheme for pathname and Queue_id, made by this user for
    // itself alone, last used by the process the key names (Init makes its
    // process the sender and receiver of record at once), and whose process
    // no longer exists. Returns how many were removed.
    static int RemoveStaleQueues(const char* pathname, int Queue_id);
    static void SetFailedSendRelease(FailedSendRelease Release);
    static void MessageQueueReceiverThread(CThreadDataMessageQueue* pThreadData);

private:
    using Clock = std::chrono::steady_clock;

    bool Post(void* pData, unsigned long ID);
    void WaitUntilDrained() const;
    bool PostDrainMarker(Clock::time_point Deadline) const;
    bool AwaitReceiverEnd(Clock::time_point Deadline) const;
    void StopReceiver();

    static int OpenOwnQueue(key_t queueKey, bool create);
    static void DiscardLeftovers(int queueId);
    static void Claim(int queueId);

    key_t key = -1;
    std::atomic<int> msgid{-1};
    // Only while a receiving object is open.
    std::shared_ptr<CThreadDataMessageQueue> ThreadDataMessageQueue;
    std::thread ReceiverThread;

    static std::atomic<FailedSendRelease> ReleaseOnFailedSend;
};

// Posts through the CMessageQueue behind m_hWnd. With a null m_hWnd nobody
// listens: nothing is posted and the record stays with the caller.
// pExtraData is not used.
void PostMessage(void* m_hWnd, unsigned int MessageID, void* pData, void* pExtraData);
