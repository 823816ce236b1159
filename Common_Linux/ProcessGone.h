// Whether a process id names no process at all: the proof that a leftover
// (a temporary file, a message queue) which carries the id has lost its
// owner. A process of another user still exists (EPERM), so it is not gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

inline bool ProcessIsGone(pid_t Pid) { return Pid > 0 && ::kill(Pid, 0) != 0 && errno == ESRCH; }
