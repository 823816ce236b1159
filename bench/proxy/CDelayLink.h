// One direction of a simulated home link: every byte that enters it takes
// its turn at a fixed rate (the bytes of all connections share it, as they
// share one uplink), then arrives a fixed delay later.
//
// Thread-safe: the readers of every connection of one direction reserve
// their bytes here.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

class CDelayLink {
public:
    using Clock = std::chrono::steady_clock;

    CDelayLink(double BytesPerSecond, Clock::duration Delay)
        : BytesPerSecond(BytesPerSecond), Delay(Delay) {}

    // When Bytes entering now have crossed the link: after the bytes before
    // them and their own time on the wire, plus the delay.
    Clock::time_point Reserve(std::size_t Bytes) {
        const auto wire = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(Bytes) / BytesPerSecond));
        std::lock_guard<std::mutex> lock(Lock);
        const auto now = Clock::now();
        NextFree = (NextFree > now ? NextFree : now) + wire;
        return NextFree + Delay;
    }

private:
    const double BytesPerSecond;
    const Clock::duration Delay;
    std::mutex Lock;
    Clock::time_point NextFree{};
};
