// Processor time of the benchmark process, the measure of the benchmarks
// that time computation alone: other work on the machine blurs it less than
// wall time.
#pragma once

#include <time.h>

#include <functional>

namespace ProcessorTime {

inline double Now() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
