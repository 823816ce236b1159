/*
 * Gathers a frame in two rounds of ReadExactly, each with its own deadline; the bytes of the first
 * round decide how many the second waits for. Length stays 0 unless the result is Complete, so a
 * frame cut short cannot pass for a whole one.
 */
#include "tools/devserver/CRequestReader.h"

#include <algorithm>
#include <chrono>

#include "Common/CPacketFrame.h"
#include "Common_Linux/CSocketClass.h"
#include "tools/devserver/CDevSession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int StepMs = 100;

}  // namespace

CRequestReader::CRequestReader(CSocketClass& Socket, const std::atomic<bool>& Stopping,
                               int IdleTimeoutMs, int FrameTimeoutMs)
    : Socket(Socket),
      Stopping(Stopping),
      IdleTimeoutMs(IdleTimeoutMs),
      FrameTimeoutMs(FrameTimeoutMs) {}

CReadResult CRequestReader::Read(std::uint8_t* Buffer, std::size_t& Length) {
    Length = 0;
    CReadResult result = ReadExactly(Buffer, CPacketFrame::HeaderLength, IdleTimeoutMs);
    if (result != CReadResult::Complete) return result;
    const std::size_t total = CDevSession::RequestLength(Buffer);
    // A total below the header length would make the subtraction below wrap round, and one above
    // BufferSize would overrun Buffer. A frame of just the header is fine: the second round then
    // has nothing to read.
    if (total < CPacketFrame::HeaderLength || total > CPacketFrame::BufferSize)
        return CReadResult::NotARequest;
    result = ReadExactly(Buffer + CPacketFrame::HeaderLength, total - CPacketFrame::HeaderLength,
                         FrameTimeoutMs);
    if (result == CReadResult::Complete) Length = total;
    return result;
}

CReadResult CRequestReader::ReadExactly(std::uint8_t* At, std::size_t Count, int TimeoutMs) {
    // One deadline covers the whole count, so single bytes trickling in do not extend it. With
    // TimeoutMs = 250 and no data, the waits are about 100, 100 and 50 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::size_t got = 0;
    while (got < Count) {
        if (Stopping) return CReadResult::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return CReadResult::TimedOut;
        const int step = static_cast<int>(std::min<long long>(left.count(), StepMs));
        const long read = Socket.ReceiveTimeOut(At + got, static_cast<long>(Count - got), step);
        if (read == 0) return CReadResult::Closed;
        // A negative result does not end the read; the loop goes round to test the stop flag and
        // the deadline again.
        if (read > 0) got += static_cast<std::size_t>(read);
    }
    return CReadResult::Complete;
}
