/*
 * Puts the calling thread at idle priority for the life of an object and lifts the listed threads
 * again when the client stops. The constructor, destructor and RaiseAll share one list and one
 * flag under Lock.
 */
#include "Common/Client/CIdlePriority.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex Lock;
std::vector<pid_t> LoweredThreads;  // guarded by Lock
bool Raised = false;                // guarded by Lock

bool SwitchedOff() {
    const char* setting = std::getenv("ZELVANE_IDLE_PRIORITY");
    return setting != nullptr && std::strcmp(setting, "off") == 0;
}

}  // namespace

CIdlePriority::CIdlePriority() : Thread(gettid()) {
    if (SwitchedOff()) {
        // Listed stays false, so the destructor and RaiseAll leave this thread alone.
        IsLowered = true;
        return;
    }
    std::lock_guard<std::mutex> hold(Lock);
    if (Raised) return;  // the client stops: nothing goes idle any more
    const sched_param idle{0};
    IsLowered = sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
    if (IsLowered) {
        LoweredThreads.push_back(Thread);
        Listed = true;
    }
}

CIdlePriority::~CIdlePriority() {
    if (!Listed) return;
    std::lock_guard<std::mutex> hold(Lock);
    LoweredThreads.erase(std::remove(LoweredThreads.begin(), LoweredThreads.end(), Thread),
                         LoweredThreads.end());
}

void CIdlePriority::RaiseAll() {
    std::lock_guard<std::mutex> hold(Lock);
    // Set under the lock, so a constructor has either listed its thread for the loop below or sees
    // the flag and lowers nothing.
    Raised = true;
    const sched_param normal{0};
    for (const pid_t thread : LoweredThreads) sched_setscheduler(thread, SCHED_OTHER, &normal);
}
