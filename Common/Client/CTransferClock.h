// When the latest download's first chunk arrived, so that a benchmark can
// tell the time the client needs from the first byte to the installed file
// from the time the server spends packing before it. Any thread writes it
// (the last download to start its chunks wins); reading it means something
// only while one download runs at a time.
#pragma once

#include <atomic>
#include <chrono>

class CTransferClock {
public:
    using Clock = std::chrono::steady_clock;

    static void FirstChunkArrived() {
        FirstChunk.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    static Clock::time_point LastFirstChunk() {
        return Clock::time_point(Clock::duration(FirstChunk.load(std::memory_order_relaxed)));
    }

private:
    static inline std::atomic<Clock::rep> FirstChunk{0};
};
