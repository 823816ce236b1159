/*
 * Runs a small server on its own thread: Run accepts a connection, and Serve reads its frames,
 * notes their command IDs and sends back what the handler returns. Waits for input go through
 * Readable, so setting Stop ends them. The handler runs on this thread, so state it shares with
 * the test needs its own synchronisation.
 */
#include "support/ScriptedPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Common/CPacketFrame.h"
#include "support/LoopbackListener.h"

namespace {

constexpr int PollMs = 20;

bool Readable(int Fd, const std::atomic<bool>& Stop) {
    // The short timeout lets the loop look at Stop again even when no data arrives.
    while (!Stop) {
        pollfd entry{Fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, PollMs);
        if (ready > 0) return true;
    }
    return false;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Handler Script) : Script(std::move(Script)) {
    Listener = ListenOnLoopback(ListenPort);
    Thread = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // The thread must have ended before the listener is closed, since it polls and accepts on that
    // descriptor.
    Stop = true;
    Thread.join();
    ::close(Listener);
}

std::vector<std::uint8_t> ScriptedPeer::Commands() {
    std::lock_guard<std::mutex> lock(Guard);
    return Received;
}

ScriptedPeer::Bytes ScriptedPeer::Answer(std::uint8_t CommandID, const Bytes& Payload) {
    Bytes frame(Payload.size() + CPacketFrame::FrameOverhead);
    CPacketFrame::BuildAnswer(frame.data(), CommandID, Payload.data(), Payload.size());
    return frame;
}

void ScriptedPeer::Run() {
    while (Readable(Listener, Stop)) {
        int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++Accepted;
        Serve(connection);
        ::close(connection);
    }
}

void ScriptedPeer::Serve(int Connection) {
    Bytes frame;
    while (ReadFrame(Connection, frame)) {
        {
            // Noted before the answer goes out, so a client that has its answer finds the command
            // in Commands(). The lock ends before the handler runs, so the handler may call
            // Commands() itself.
            std::lock_guard<std::mutex> lock(Guard);
            Received.push_back(frame[2]);
        }
        Bytes answer = Script(frame);
        if (!answer.empty()) ::send(Connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}

bool ScriptedPeer::ReadFrame(int Connection, Bytes& Frame) {
    Frame.assign(CPacketFrame::HeaderLength, 0);
    if (!ReadExactly(Connection, Frame.data(), Frame.size())) return false;
    // The header decides the length: unless the ID marks a long request, byte 3 holds the payload
    // length, so 10 there means 10 plus FrameOverhead in total.
    std::size_t total = CPacketFrame::IsLongRequest(Frame[2]) ? CPacketFrame::LongFrameLength
                                                              : Frame[3] + CPacketFrame::FrameOverhead;
    Frame.resize(total);
    return ReadExactly(Connection, Frame.data() + CPacketFrame::HeaderLength,
                       total - CPacketFrame::HeaderLength);
}

bool ScriptedPeer::ReadExactly(int Connection, std::uint8_t* Into, std::size_t Length) {
    std::size_t done = 0;
    while (done < Length) {
        if (!Readable(Connection, Stop)) return false;
        // recv may deliver less than asked for, hence the loop; 0 means the other side closed.
        ssize_t got = ::recv(Connection, Into + done, Length - done, 0);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}
