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

TEST(CMessageQueue, EveryMessageArrivesInOrderPerSender) {
    TempDir dir;
    Collector collector;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    CMessageQueue twin;  // send-only, reaches the receiver through path and number
    EXPECT_FALSE(twin.Init(dir.Path().c_str(), 1));

    constexpr uintptr_t senders = 4, perSender = 200;
    std::vector<std::thread> threads;
    for (uintptr_t s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (uintptr_t n = 0; n < perSender; ++n)
                EXPECT_TRUE(twin.SendMessage(Tag(s << 16 | n), 10001 + s));
        });
    for (auto& t : threads) t.join();

    ASSERT_TRUE(collector.WaitFor(senders * perSender));
    std::vector<uintptr_t> next(senders, 0);
    for (const StructMessageQueue& m : collector.Messages()) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(m.pData);
        const uintptr_t sender = value >> 16;
        ASSERT_LT(sender, senders);
        EXPECT_EQ(m.MessageID, static_cast<long>(10001 + sender));
        EXPECT_EQ(value & 0xFFFF, next[sender]++);
    }
}

TEST(CMessageQueue, DiscardsWhatAnEarlierProcessLeftBehind) {
    TempDir dir;
    const key_t key = CMessageQueue::QueueKey(dir.Path().c_str(), 1);
    const int stale = msgget(key, IPC_CREAT | 0600);
    ASSERT_GE(stale, 0);
    for (uintptr_t n = 1; n <= 3; ++n) {
        const StructMessageQueue leftover{10001, Tag(0xDEAD0000 + n)};
        ASSERT_EQ(msgsnd(stale, &leftover, sizeof leftover.pData, 0), 0);
    }

    Collector collector;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    // Posted at once after Init: must not be taken for a leftover.
    ASSERT_TRUE(receiver.SendMessage(Tag(7), 10006));
    ASSERT_TRUE(collector.WaitFor(1));
    std::this_thread::sleep_for(50ms);
    const auto messages = collector.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].pData, Tag(7));
}

TEST(CMessageQueue, EachProcessGetsAQueueOfItsOwn) {
    TempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const key_t key = CMessageQueue::QueueKey(dir.Path().c_str(), 1);
        _exit(write(pipeEnds[1], &key, sizeof key) == sizeof key ? 0 : 1);
    }
    key_t childKey = 0;
    EXPECT_EQ(read(pipeEnds[0], &childKey, sizeof childKey), static_cast<ssize_t>(sizeof childKey));
    waitpid(child, nullptr, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    const key_t ownKey = CMessageQueue::QueueKey(dir.Path().c_str(), 1);
    EXPECT_GT(ownKey, 0);
    EXPECT_GT(childKey, 0);
    EXPECT_NE(childKey, ownKey);
    EXPECT_NE(CMessageQueue::QueueKey(dir.Path().c_str(), 2), ownKey);
}

// Every queue here is made by this test under its own key path; the sweep
// only looks at keys of that path.
TEST(CMessageQueue, StartRemovesQueuesOfKilledProcessesAndNoOthers) {
    TempDir dir;
    const char* path = dir.Path().c_str();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {  // opens its queue and dies by kill -9, as a crashed client
        CMessageQueue queue;
        const char opened = queue.Init(path, 1, [](void*) {}) ? 1 : 0;
        if (write(pipeEnds[1], &opened, 1) == 1) kill(getpid(), SIGKILL);
        _exit(1);
    }
    char opened = 0;
    EXPECT_EQ(read(pipeEnds[0], &opened, 1), 1);
    waitpid(killed, nullptr, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    ASSERT_EQ(opened, 1);
    const int left = msgget(CMessageQueue::QueueKey(path, 1, killed), 0);
    ASSERT_GE(left, 0) << "kill -9 leaves the queue behind";

    // Queues that stay: this live process's own; one of another gone
    // process that others may write to (not made by us for ourselves); one
    // of the killed process under another queue number; one that a live
    // process receives from although its key, read under this path, names
    // a gone process (keys of other paths do that by chance).
    CMessageQueue own;
    ASSERT_TRUE(own.Init(path, 1, [](void*) {}));
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    const pid_t goneToo = fork();
    if (goneToo == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    waitpid(goneToo, nullptr, 0);
    const int open = msgget(CMessageQueue::QueueKey(path, 1, gone), IPC_CREAT | IPC_EXCL | 0660);
    const int otherNumber = msgget(CMessageQueue::QueueKey(path, 2, killed), IPC_CREAT | IPC_EXCL | 0600);
    const int lookalike = msgget(CMessageQueue::QueueKey(path, 1, goneToo), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(open, 0);
    ASSERT_GE(otherNumber, 0);
    ASSERT_GE(lookalike, 0);
    StructMessageQueue message{10001, Tag(1)};
    ASSERT_EQ(msgsnd(lookalike, &message, sizeof message.pData, 0), 0);
    ASSERT_GE(msgrcv(lookalike, &message, sizeof message.pData, 0, 0), 0);

    EXPECT_EQ(CMessageQueue::RemoveStaleQueues(path, 1), 1);
    EXPECT_FALSE(QueueExists(left));
    EXPECT_TRUE(QueueExists(QueueIdOf(dir)));
    EXPECT_TRUE(QueueExists(open));
    EXPECT_TRUE(QueueExists(otherNumber));
    EXPECT_TRUE(QueueExists(lookalike));
    for (const int id : {open, otherNumber, lookalike}) msgctl(id, IPC_RMID, nullptr);
}

TEST(CMessageQueue, RefusesAQueueOthersCanWriteTo) {
    TempDir dir;
    const int foreign = msgget(CMessageQueue::QueueKey(dir.Path().c_str(), 1), IPC_CREAT | 0666);
    ASSERT_GE(foreign, 0);
    Collector collector;
    CMessageQueue receiver;
    EXPECT_FALSE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    EXPECT_FALSE(receiver.SendMessage(Tag(1), 10001));
    msgctl(foreign, IPC_RMID, nullptr);
}

TEST(CMessageQueue, SendingFailsWithoutPathReceiverOrValidId) {
    TempDir dir;
    CMessageQueue noPath;
    EXPECT_FALSE(noPath.Init((dir.Path() + "/missing").c_str(), 1, [](void*) {}));
    EXPECT_FALSE(noPath.SendMessage(Tag(1), 10001));

    CMessageQueue noReceiver;
    EXPECT_FALSE(noReceiver.Init(dir.Path().c_str(), 1));
    EXPECT_FALSE(noReceiver.SendMessage(Tag(1), 10001));
    EXPECT_LT(QueueIdOf(dir), 0) << "a sender must not create a queue nobody reads";

    Collector collector;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    EXPECT_FALSE(receiver.SendMessage(Tag(1), 0));
    EXPECT_FALSE(receiver.SendMessage(Tag(1), LONG_MAX));  // the queue's own
}

// A record that counts its destruction.
struct CountedRecord {
    static int Destroyed;
    ~CountedRecord() { ++Destroyed; }
};
int CountedRecord::Destroyed = 0;

// The client's rule: notice records of 10005 and 10006 are released on a
// failed send, every other record stays with the caller.
void ReleaseNotices(void* pData, unsigned long ID) {
    if (ID == 10005 || ID == 10006) delete static_cast<CountedRecord*>(pData);
}

TEST(CMessageQueue, FailedSendReleasesOnlyTheRecordsTheProgramNames) {
    TempDir dir;
    CMessageQueue::SetFailedSendRelease(ReleaseNotices);
    CMessageQueue sender;  // no receiver: every send fails
    sender.Init(dir.Path().c_str(), 1);

    const struct {
        unsigned long ID;
        int released;
    } cases[] = {{10005, 1}, {10006, 1}, {10001, 0}, {10003, 0}};
    for (const auto& c : cases) {
        CountedRecord::Destroyed = 0;
        auto* record = new CountedRecord;
        EXPECT_FALSE(sender.SendMessage(record, c.ID));
        EXPECT_EQ(CountedRecord::Destroyed, c.released) << "ID " << c.ID;
        if (c.released == 0) delete record;
    }

    // A successful send hands the record to the receiver untouched.
    Collector collector;
    CMessageQueue receiver;
    ASSERT_TRUE(receiver.Init(dir.Path().c_str(), 1, collector.Callback()));
    CountedRecord::Destroyed = 0;
    auto* record = new CountedRecord;
    EXPECT_TRUE(sender.SendMessage(record, 10006));
    ASSERT_TRUE(collector.WaitFor(1));
    EXPECT_EQ(CountedRecord::Destroyed, 0);
    delete record;
    CMessageQueue::SetFailedSendRelease(nullptr);
}

// The backlog takes the receiver longer than a second: Close waits for all
// of it, however slowly it goes.

}  // namespace
