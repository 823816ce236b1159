// Processor time of the benchmark process, the measure of the benchmarks
// that time computation alone: other work on the machine blurs it less than
// wall time.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace ProcessorTime {

inline double Now() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time (user and system) of another process of this machine so
// far, from /proc; -1 when it cannot be read (the process has ended).
inline double OfProcess(pid_t Pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(Pid) + "/stat").c_str(), "r");
    if (!file) return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The fields after the command name, which may hold spaces and ')'.
    const char* rest = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0;
    unsigned long system = 0;
    if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Processor seconds of the best of Runs runs of Work.
inline double Best(const std::function<void()>& Work, int Runs = 3) {
    double best = 0;
    for (int run = 0; run < Runs; ++run) {
        const double start = Now();
        Work();
        const double used = Now() - start;
        if (run == 0 || used < best) best = used;
    }
    return best;
}

}  // namespace ProcessorTime
