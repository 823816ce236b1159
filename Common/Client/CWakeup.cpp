#include "Common/Client/CWakeup.h"

void CWakeup::Notify() {
    // Taking the lock orders the caller's change before a waiter's test.
    { std::lock_guard<std::mutex> guard(Lock); }
    Changed.notify_all();
}

bool CWakeup::WaitFor(std::chrono::milliseconds Limit, const std::function<bool()>& Ready) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, Limit, Ready);
}
