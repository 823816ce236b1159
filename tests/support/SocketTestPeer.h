// Peers and helpers for the socket class's tests: a plain loopback peer
// that runs a script on the one connection it accepts, client sockets of
// the class connected to it, and bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Common_Linux/CSocketClass.h"
#include "support/LoopbackListener.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline long ElapsedMs(Clock::time_point Start) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - Start).count());
}

inline bool WaitUntil(const std::function<bool()>& Condition, milliseconds Limit = milliseconds(3000)) {
    const auto End = Clock::now() + Limit;
    while (!Condition()) {
        if (Clock::now() > End) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

inline void SendText(int Fd, const std::string& Text) {
    ASSERT_EQ(::send(Fd, Text.data(), Text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Text.size()));
}

inline std::string ReadExactly(int Fd, size_t Count) {
    std::string Text(Count, '\0');
    size_t Have = 0;
    while (Have < Count) {
        const ssize_t n = ::recv(Fd, &Text[Have], Count - Have, 0);
        if (n <= 0) break;
        Have += static_cast<size_t>(n);
    }
    Text.resize(Have);
    return Text;
}

// A plain listening socket on 127.0.0.1 with a port the kernel picks. Its
// thread accepts one connection and runs the script on it; afterwards it
// either hangs up or holds the connection until the peer object goes away.
class LoopbackPeer {
public:
    enum class After { HoldOpen, HangUp, Reset };

    explicit LoopbackPeer(std::function<void(int)> Script = {}, After Then = After::HoldOpen)
        : Run(std::move(Script)), Ending(Then) {
        Listener = ListenOnLoopback(PortNumber);
        EXPECT_GE(Listener, 0);
        Worker = std::thread([this] { Serve(); });
    }
    ~LoopbackPeer() {
        Stop = true;
        Worker.join();
        ::close(Listener);
    }
    int Port() const { return PortNumber; }

private:
    bool WaitReadable(int Fd) {
        while (!Stop) {
            pollfd Entry{Fd, POLLIN, 0};
            if (::poll(&Entry, 1, 10) > 0) return true;
        }
        return false;
    }
    void Serve() {
        if (!WaitReadable(Listener)) return;
        const int Fd = ::accept(Listener, nullptr, nullptr);
        if (Run) Run(Fd);
        if (Ending == After::Reset) {
            const linger Now{1, 0};
            ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &Now, sizeof Now);
        }
        if (Ending == After::HoldOpen) {
            while (!Stop) std::this_thread::sleep_for(milliseconds(5));
        }
        ::close(Fd);
    }

    std::function<void(int)> Run;
    After Ending;
    int Listener = -1;
    int PortNumber = 0;
    std::atomic<bool> Stop{false};
    std::thread Worker;
};

inline bool MakeClient(CSocketClass& Socket) {
    return Socket.Initialisiere(nullptr, false, 0, false, 5, 0, nullptr, true, false);
}

inline bool ConnectTo(CSocketClass& Socket, int Port) {
    return MakeClient(Socket) && Socket.Connect(L"127.0.0.1", Port, 1000);
}
