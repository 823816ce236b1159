// One loopback listener per fuzz process: a target connects its object
// under test to it and accepts the other end, so every input runs over a
// real socket without leaving the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace FuzzLoopback {

// The listening descriptor on 127.0.0.1, made on first use.
inline int Listener() {
    static const int listener = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0)
            std::abort();
        return fd;
    }();
    return listener;
}

inline int Port() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(Listener(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The peer's end of the connection just made to the listener.
inline int Accept() { return ::accept4(Listener(), nullptr, nullptr, SOCK_CLOEXEC); }

}  // namespace FuzzLoopback
