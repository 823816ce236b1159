// Reads whole request frames from a connection: the 4-byte header within
// the idle time-out, then the rest of the frame (its length follows from the
// header) within the frame time-out. Waits in short steps so that a stop
// request is noticed quickly; never reads more than one frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CSocketClass;

enum class CReadResult { Complete, Closed, TimedOut, Stopped, NotARequest };

class CRequestReader {
public:
    CRequestReader(CSocketClass& Socket, const std::atomic<bool>& Stopping, int IdleTimeoutMs,
                   int FrameTimeoutMs);

    // Buffer holds CPacketFrame::BufferSize bytes; Length gets the frame's.
    CReadResult Read(std::uint8_t* Buffer, std::size_t& Length);

private:
    CReadResult ReadExactly(std::uint8_t* At, std::size_t Count, int TimeoutMs);

    CSocketClass& Socket;
    const std::atomic<bool>& Stopping;
    const int IdleTimeoutMs;
    const int FrameTimeoutMs;
};
