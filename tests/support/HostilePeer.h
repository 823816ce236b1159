// A loopback peer that misbehaves on the wire the way a hostile or broken
// server can: it accepts every connection on 127.0.0.1 (free port) and then
// never reads a byte, and with a trickle interval it sends one byte ('x',
// no valid frame) on every connection at that interval, for as long as the
// object lives. Everything ends when the object is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class HostilePeer {
public:
    // Trickle 0: silent.
    explicit HostilePeer(std::chrono::milliseconds Trickle = std::chrono::milliseconds(0));
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    int Port() const { return ListenPort; }
    int Connections() const { return Accepted; }
    // Bytes sent so far over all connections.
    long Sent() const { return BytesSent; }

private:
    void Run();
    void AcceptWaiting();
    void TrickleOne();

    std::chrono::milliseconds Interval;
    int Listener = -1;
    int ListenPort = 0;
    std::vector<int> Peers;  // touched by the thread only
    std::atomic<bool> Stop{false};
    std::atomic<int> Accepted{0};
    std::atomic<long> BytesSent{0};
    std::thread Thread;
};
