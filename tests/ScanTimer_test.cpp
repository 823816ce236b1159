// The scan timer sleeps through the interval, counted from the end of the
// last cycle, and ends at once when the client terminates.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Common/Client/CConfig.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Linux/Client/StartProjects.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long after Since the timer starts a cycle (sets ScanActive).
std::chrono::milliseconds UntilCycle(Clock::time_point Since) {
    while (!RunState.ScanActive && Clock::now() - Since < 5s) std::this_thread::sleep_for(5ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Since);
}

// A project worker's end of a cycle.
void EndCycle() {
    RunState.CounterScanProjects = 0;
    RunState.ScanActive = false;
    AnnounceCycleEnd();
}

TEST(ScanTimer, IntervalCountsFromTheEndOfTheCycleAndTheStopEndsIt) {
    TerminateApp = false;
    Config.NumberProjects = 0;
    Config.ScanIntervallProjects = 1;
    RunState.ScanActive = true;  // the first cycle, started with the projects
    RunState.CounterScanProjects = 0;
    std::thread timer(WorkerThread, &WorkerThreadData);

    // No cycle while one runs, however long it takes.
    std::this_thread::sleep_for(1500ms);
    auto ended = Clock::now();
    EndCycle();
    auto waited = UntilCycle(ended);
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 1500ms);
    EXPECT_EQ(RunState.CounterScanProjects, 1);

    // A cycle that ends while the timer sleeps starts the count again.
    EndCycle();
    std::this_thread::sleep_for(500ms);
    ended = Clock::now();
    EndCycle();
    waited = UntilCycle(ended);
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 1500ms);

    EndCycle();
    const auto stopped = Clock::now();
    RequestTerminate();
    timer.join();
    EXPECT_LT(Clock::now() - stopped, 100ms);
    EXPECT_FALSE(RunState.ScanActive);
}

}  // namespace
