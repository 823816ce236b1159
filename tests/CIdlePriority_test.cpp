// The sync threads run at idle priority; the client's stop lifts them, so
// that a busy machine cannot hold the stop up.
#include "Common/Client/CIdlePriority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Whether this process may take a thread out of idle priority.
bool MayLeaveIdle() {
    rlimit limit{};
    return geteuid() == 0 || (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= 20);
}

// The policy of a thread that holds a CIdlePriority; the thread waits until
// the test lets it end.
class IdleThread {
public:
    IdleThread()
        : Thread([this] {
              const CIdlePriority idle;
              std::unique_lock<std::mutex> hold(Lock);
              Id = gettid();
              Lowered = idle.Lowered();
              Changed.notify_all();
              Changed.wait(hold, [this] { return Ending; });
          }) {
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [this] { return Id != 0; });
    }
    ~IdleThread() {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Ending = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    int Policy() const { return sched_getscheduler(Id); }

    bool Lowered = false;

private:
    std::mutex Lock;
    std::condition_variable Changed;
    pid_t Id = 0;
    bool Ending = false;
    std::thread Thread;
};

TEST(CIdlePriority, SwitchedOffTheThreadKeepsNormalPriority) {
    ASSERT_STREQ(std::getenv("ZELVANE_IDLE_PRIORITY"), "off");  // as every test program runs
    IdleThread thread;
    EXPECT_TRUE(thread.Lowered);
    EXPECT_EQ(thread.Policy(), SCHED_OTHER);
}

// One process: RaiseAll is the client's stop, after which nothing goes idle.
TEST(CIdlePriority, ThreadRunsIdleUntilTheStopRaisesIt) {
    ::unsetenv("ZELVANE_IDLE_PRIORITY");
    IdleThread thread;
    EXPECT_TRUE(thread.Lowered);
    EXPECT_EQ(thread.Policy(), SCHED_IDLE);

    CIdlePriority::RaiseAll();
    if (MayLeaveIdle()) {
        EXPECT_EQ(thread.Policy(), SCHED_OTHER);
    }
    IdleThread later;
    EXPECT_FALSE(later.Lowered);
    EXPECT_EQ(later.Policy(), SCHED_OTHER);
    ::setenv("ZELVANE_IDLE_PRIORITY", "off", 1);
}

}  // namespace
