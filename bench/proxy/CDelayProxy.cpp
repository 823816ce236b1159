/*
 * Listens on loopback ports and relays each accepted connection to its target through two pipes,
 * one per direction. Listen has to be called for the targets before Run, which builds its poll set
 * once and then loops without returning. Each connection is served on its own detached thread that
 * uses the proxy's two links, so the proxy must outlive those threads.
 */
#include "bench/proxy/CDelayProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "bench/proxy/CDelayPipe.h"

namespace {

sockaddr_in Loopback(int Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Bytes go on as they come: the link, not Nagle, decides when they arrive.
void NoDelay(int Socket) {
    const int on = 1;
    ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

CDelayProxy::CDelayProxy(double BytesPerSecond, CDelayLink::Clock::duration OneWayDelay)
    : Up(BytesPerSecond, OneWayDelay), Down(BytesPerSecond, OneWayDelay) {}

int CDelayProxy::Listen(int TargetPort, std::string& Error) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname below reads back the number that is
    // returned.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may overwrite errno.
        Error = std::strerror(errno);
        if (s >= 0) ::close(s);
        return -1;
    }
    Listeners.push_back({s, TargetPort});
    return ntohs(address.sin_port);
}

void CDelayProxy::Run() {
    std::vector<pollfd> waiting;
    for (const auto& l : Listeners) waiting.push_back({l.Socket, POLLIN, 0});
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
        // Both vectors have the same order, so index i names the same listener in each.
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (waiting[i].revents & POLLIN) Accept(Listeners[i]);
    }
}

void CDelayProxy::Accept(const Listener& Which) {
    const int client = ::accept4(Which.Socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ConnectTo(Which.TargetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    std::thread([this, client, server] { Serve(client, server); }).detach();
}

int CDelayProxy::ConnectTo(int Port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(Port);
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return s;
    if (s >= 0) ::close(s);
    return -1;
}

// Both directions, until both have ended; then the sockets go.
void CDelayProxy::Serve(int Client, int Server) {
    {
        // The pipes' destructors join their threads at the end of this block. Closing a socket
        // earlier could let its descriptor number be reused by another connection while a pipe
        // still reads or writes it.
        CDelayPipe up(Client, Server, Up);
        CDelayPipe down(Server, Client, Down);
    }
    ::close(Client);
    ::close(Server);
}
