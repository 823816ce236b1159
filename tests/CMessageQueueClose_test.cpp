// Closing a message queue: what is pending is dispatched first, a hanging
// or failing callback cannot hold the close, and posting without a
// receiver is skipped.
#include "Common_Linux/CMessageQueue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/QueueProbe.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(CMessageQueue, CloseDispatchesPendingMessagesAndRemovesTheQueue) {
    TempDir dir;
    Collector collector;
    int id = -1;
    {
        CMessageQueue receiver;
        ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback(120ms)));
        // The id is looked up while the queue exists; after Close it is the only way left to ask
        // whether the kernel still has it.
        id = QueueIdOf(dir);
        ASSERT_GE(id, 0);
        for (uintptr_t n = 0; n < 10; ++n) ASSERT_TRUE(receiver.SendMessage(Tag(n), 10001));

        // Without a callback the object only sends: it finds the receiver's queue through the same
        // path and number.
        CMessageQueue sendOnly;
        sendOnly.Init(dir.Path().c_str(), 1);
        ASSERT_TRUE(sendOnly.SendMessage(Tag(10), 10001));
        sendOnly.Close();
        EXPECT_TRUE(QueueExists(id)) << "a send-only object leaves the queue to its receiver";

        receiver.Close();
        // Read straight after Close, with no waiting: the eleven messages must have been
        // dispatched by the time Close returns, in the order they were sent, the one from the
        // second object last.
        const auto messages = collector.Messages();
        ASSERT_EQ(messages.size(), 11u);
        for (uintptr_t n = 0; n < 11; ++n) EXPECT_EQ(messages[n].pData, Tag(n));
        EXPECT_FALSE(QueueExists(id));
        EXPECT_FALSE(receiver.SendMessage(Tag(99), 10001));
    }

    {
        CMessageQueue scoped;
        ASSERT_TRUE(scoped.Init(dir.Path().c_str(), 1, collector.Callback()));
        id = QueueIdOf(dir);
        ASSERT_GE(id, 0);
    }
    EXPECT_FALSE(QueueExists(id)) << "the destructor removes the queue";
}

// A callback that hangs (a log that takes no more lines) holds Close up to
// its limit, no longer; the receiver finishes that callback on its own and
// dispatches nothing after it.
TEST(CMessageQueue, CloseGivesUpOnAHangingCallbackAtItsLimit) {
    struct Hang {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Released = false;
        int Calls = 0;
    };
    auto hang = std::make_shared<Hang>();  // shared with the callback, which outlives Close
    TempDir dir;
    CMessageQueue receiver;
    // The callback holds its own copy of the pointer, so the mutex and condition stay alive for a
    // thread that is still inside it after Close has returned.
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, [hang](void*) {
        std::unique_lock<std::mutex> hold(hang->Lock);
        ++hang->Calls;
        // Tells the test that the first call has begun; the wait below then gives up the lock, so
        // the test can look at Calls and later set Released.
        hang->Changed.notify_all();
        hang->Changed.wait(hold, [&] { return hang->Released; });
    }));
    const int id = QueueIdOf(dir);
    for (uintptr_t n = 0; n < 3; ++n) ASSERT_TRUE(receiver.SendMessage(Tag(n), 10001));
    {
        std::unique_lock<std::mutex> hold(hang->Lock);
        // Close must meet a callback that is already hanging, otherwise the time measured below
        // would say nothing about the limit.
        ASSERT_TRUE(hang->Changed.wait_for(hold, 20s, [&] { return hang->Calls == 1; }));
    }

    const auto start = std::chrono::steady_clock::now();
    receiver.Close(200ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that Close really waited for the callback; the upper one is wide so
    // that a busy machine does not fail the test.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 10s);
    // The queue is gone and sending is refused although the callback has not returned yet.
    EXPECT_FALSE(QueueExists(id));
    EXPECT_FALSE(receiver.SendMessage(Tag(9), 10001));

    {
        std::lock_guard<std::mutex> hold(hang->Lock);
        hang->Released = true;
    }
    hang->Changed.notify_all();
    // The thread's end releases the callback and with it its share of hang.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // The count falls to 1, the test's own share, when the receiver's copy of the callback is
    // destroyed; the time limit keeps a stuck thread from blocking the test run.
    while (hang.use_count() > 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(hang.use_count(), 1);
    // Three messages were sent, but the two still waiting when Close gave up must not reach the
    // callback.
    EXPECT_EQ(hang->Calls, 1);
}

TEST(CMessageQueue, CallbackPostingToItsOwnFullQueueDoesNotWaitForItself) {
    TempDir dir;
    CMessageQueue receiver;
    std::mutex lock;
    std::vector<bool> results;
    std::vector<void*> seen;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, [&](void* p) {
        void* data = static_cast<StructMessageQueue*>(p)->pData;
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(data);
        // Only the first message posts more; otherwise the second would start another round.
        if (data != Tag(1)) return;
        results.push_back(receiver.SendMessage(Tag(2), 10001));  // fits
        // Message 1 has left the queue when its callback runs, so message 2 takes all the room. A
        // wait for room here could not end, because the thread that would empty the queue is the
        // one sending.
        results.push_back(receiver.SendMessage(Tag(3), 10001));  // queue full
    }));
    const int id = QueueIdOf(dir);
    msqid_ds state{};
    ASSERT_EQ(msgctl(id, IPC_STAT, &state), 0);
    // The limit counts the payload, not the message type, so one pointer fills the queue: 8 of 8
    // bytes where pointers have 8.
    state.msg_qbytes = sizeof(void*);  // room for one message
    ASSERT_EQ(msgctl(id, IPC_SET, &state), 0);

    ASSERT_TRUE(receiver.SendMessage(Tag(1), 10001));
    for (int wait = 0; wait < 500; ++wait) {
        {
            // The receiver's thread appends to the vector, so its size is read under the same
            // lock.
            std::lock_guard<std::mutex> hold(lock);
            if (seen.size() >= 2) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Close comes before the plain reads of both vectors, when the receiver's thread has finished
    // with them.
    receiver.Close();
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(seen, (std::vector<void*>{Tag(1), Tag(2)}));
}

TEST(CMessageQueue, FailingCallbackEndsDispatchingAndCloseStillReturns) {
    TempDir dir;
    int calls = 0;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, [&](void*) {
        ++calls;
        throw std::runtime_error("broken record");
    }));
    const int id = QueueIdOf(dir);
    ASSERT_TRUE(receiver.SendMessage(Tag(1), 10001));
    ASSERT_TRUE(receiver.SendMessage(Tag(2), 10001));
    receiver.Close();
    // Two messages were sent, but the exception of the first ends dispatching, so the second is
    // never handed over.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(QueueExists(id));
}

TEST(CMessageQueue, PostMessageSkipsWhenNobodyListens) {
    TempDir dir;
    Collector collector;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    // No receiver object at all: the call must simply return, and only the next message may
    // arrive.
    PostMessage(nullptr, 10001, Tag(1), nullptr);
    PostMessage(&receiver, 10002, Tag(2), nullptr);
    ASSERT_TRUE(collector.WaitFor(1));
    receiver.Close();
    const auto messages = collector.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MessageID, 10002);
    EXPECT_EQ(messages[0].pData, Tag(2));
}

}  // namespace
