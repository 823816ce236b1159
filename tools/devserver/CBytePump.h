// Passes bytes both ways between two connected sockets until one side
// closes or fails, or the owner asks to stop; then shuts both down. Bytes
// are passed as they come, without looking at them.
#pragma once

#include <atomic>

class CBytePump {
public:
    static void Run(int First, int Second, const std::atomic<bool>& Stopping);

private:
    // Moves what From has ready to To; false when the stream has ended.
    static bool Pass(int From, int To, const std::atomic<bool>& Stopping);
    static bool SendAll(int To, const char* Data, long Length, const std::atomic<bool>& Stopping);
};
