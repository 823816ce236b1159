// A sleeping thread that another thread can wake: the waits of the project
// threads end as soon as there is something to do, and cost nothing while
// there is not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CWakeup {
public:
    // Wakes every waiter; call after changing what they wait for.
    void Notify();
    // Sleeps until Ready() holds or the time is up; returns Ready().
    bool WaitFor(std::chrono::milliseconds Limit, const std::function<bool()>& Ready);

private:
    std::mutex Lock;
    std::condition_variable Changed;
};
