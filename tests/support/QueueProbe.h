// Probes for the message queue's tests: a callback that records what the
// receiver thread hands it, and the kernel's view of a test's queue.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Common_Linux/CMessageQueue.h"
#include "support/TempDir.h"

// Records what the receiver thread hands to the callback.
class Collector {
public:
    MessageQueueCallback Callback(std::chrono::milliseconds perMessage = std::chrono::milliseconds(0)) {
        return [this, perMessage](void* p) {
            const auto* message = static_cast<StructMessageQueue*>(p);
            std::this_thread::sleep_for(perMessage);
            std::lock_guard<std::mutex> hold(Lock);
            Received.push_back(*message);
            Arrived.notify_all();
        };
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(Lock);
        return Arrived.wait_for(hold, std::chrono::seconds(5), [&] { return Received.size() >= count; });
    }
    std::vector<StructMessageQueue> Messages() {
        std::lock_guard<std::mutex> hold(Lock);
        return Received;
    }

private:
    std::mutex Lock;
    std::condition_variable Arrived;
    std::vector<StructMessageQueue> Received;
};

inline void* Tag(uintptr_t value) { return reinterpret_cast<void*>(value); }

inline int QueueIdOf(const TempDir& dir) {
    return msgget(CMessageQueue::QueueKey(dir.Path().c_str(), 1), 0);
}

inline bool QueueExists(int id) {
    msqid_ds state{};
    return msgctl(id, IPC_STAT, &state) == 0;
}
