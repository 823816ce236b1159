// A loopback stand-in for the home server that answers packet frames from a
// script: the test's handler receives every request frame and returns the
// raw bytes to answer with (nothing: no answer). It listens on 127.0.0.1
// with a free port, serves one connection after the other and stops when
// the object is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedPeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Handler = std::function<Bytes(const Bytes& Request)>;

    explicit ScriptedPeer(Handler Script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int Port() const { return ListenPort; }
    // Command IDs of the requests so far, oldest first.
    std::vector<std::uint8_t> Commands();
    int Connections() const { return Accepted; }

    // An answer frame with the given payload.
    static Bytes Answer(std::uint8_t CommandID, const Bytes& Payload);

private:
    void Run();
    void Serve(int Connection);
    bool ReadFrame(int Connection, Bytes& Frame);
    bool ReadExactly(int Connection, std::uint8_t* Into, std::size_t Length);

    Handler Script;
    int Listener = -1;
    int ListenPort = 0;
    std::atomic<bool> Stop{false};
    std::atomic<int> Accepted{0};
    std::mutex Guard;
    std::vector<std::uint8_t> Received;
    std::thread Thread;
};
