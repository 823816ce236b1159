// The threads that scan and synchronise give way to everything else on the
// machine: while an object of this class lives on a thread, that thread runs
// at idle scheduling priority (SCHED_IDLE). A busy machine gives such a
// thread hardly any processor time, so when the client stops, RaiseAll lifts
// every one of them back to normal priority: the stop must not wait for
// threads that cannot run. From then on no thread is lowered any more.
//
// ZELVANE_IDLE_PRIORITY=off in the environment keeps the threads at normal
// priority (the tests, whose outcome must not depend on an idle machine);
// they count as lowered.
//
// Any thread may create objects and call RaiseAll; the threads are listed
// under a lock, and a thread leaves the list before it can end, so RaiseAll
// only ever touches threads of this process that are still there. Raising
// needs the right to leave idle priority (root, or a RLIMIT_NICE of 20);
// without it the threads stay as they are.
#pragma once

#include <sys/types.h>

class CIdlePriority {
public:
    CIdlePriority();
    ~CIdlePriority();
    CIdlePriority(const CIdlePriority&) = delete;
    CIdlePriority& operator=(const CIdlePriority&) = delete;

    // Whether the thread runs at idle priority (false: the system refused).
    bool Lowered() const { return IsLowered; }

    static void RaiseAll();

private:
    pid_t Thread;
    bool IsLowered = false;
    bool Listed = false;
};
