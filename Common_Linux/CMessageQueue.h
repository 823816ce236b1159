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
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

// One message as the kernel carries it: the type, then the 8-byte payload.
struct StructMessageQueue {
    long MessageID = 0;  // the message type, greater than 0
    void* pData = nullptr;
};

using MessageQueueCallback = std::function<void(void* pMessage)>;

// Shared between a receiving CMessageQueue and its receiver thread.
struct CThreadDataMessageQueue {
    std::atomic<bool> ThreadRunning{false};   // written by the thread, cleared by Close
    std::atomic<bool> ThreadEnd{false};       // written by Close
    std::atomic<bool> ThreadHasEnded{false};  // written by the thread
    int msgid = -1;
    key_t key = -1;
    MessageQueueCallback pCallback;
    StructMessageQueue MessageQueue;  // receive buffer, overwritten by every receive
};

class CMessageQueue {
public:
    // Disposes of the record of a message that could not be sent; the
    // program decides by ID which records are released and how.
    using FailedSendRelease = void (*)(void* pData, unsigned long ID);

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
    // Posts one message; blocks while the queue is full. On failure the
    // record is handed to the program's FailedSendRelease.
    bool SendMessage(void* pData, unsigned long ID);
    // Waits up to about a second for pending messages to be dispatched, then
    // stops the receiver thread and removes the queue. A send-only object
    // leaves the queue to its receiver.
    void Close();

    // This process's key for a path and queue number; -1 when the path does
    // not exist. The second form gives the key process Pid would use.
    static key_t QueueKey(const char* pathname, int Queue_id);
    static key_t QueueKey(const char* pathname, int Queue_id, pid_t Pid);
    // Removes the queues a process that ended without Close left behind (a
    // kill -9 leaves its queue in the kernel): only queues whose key follows
    // this class's scheme for pathname and Queue_id, made by this user for
    // itself alone, and whose process no longer exists. Returns how many
    // were removed.
    static int RemoveStaleQueues(const char* pathname, int Queue_id);
    static void SetFailedSendRelease(FailedSendRelease Release);
    static void MessageQueueReceiverThread(CThreadDataMessageQueue* pThreadData);

private:
    bool Post(void* pData, unsigned long ID);
    void WaitUntilDrained() const;
    void StopReceiver();

    static int OpenOwnQueue(key_t queueKey, bool create);
    static void DiscardLeftovers(int queueId);

    key_t key = -1;
    std::atomic<int> msgid{-1};
    CThreadDataMessageQueue ThreadDataMessageQueue;
    std::thread ReceiverThread;

    static std::atomic<FailedSendRelease> ReleaseOnFailedSend;
};

// Posts through the CMessageQueue behind m_hWnd. With a null m_hWnd nobody
// listens: nothing is posted and the record stays with the caller.
// pExtraData is not used.
void PostMessage(void* m_hWnd, unsigned int MessageID, void* pData, void* pExtraData);
