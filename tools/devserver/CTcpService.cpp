/*
 * Accepts TCP connections on one thread and runs the handler for each on a thread of its own.
 * Start binds the socket and launches AcceptLoop, which passes descriptors to Serve and joins
 * ended threads through ReapFinished. Stop raises the shared flag that the loop and the handlers
 * watch, then waits for them all. The flag is never lowered again, so a stopped service cannot be
 * restarted.
 */
#include "tools/devserver/CTcpService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace {

// Bounds how long an idle acceptor takes to notice Stopping, and how long ended threads wait to be
// joined.
constexpr int PollStepMs = 100;
constexpr int Backlog = 16;

}  // namespace

CTcpService::CTcpService(Handler Connection, std::size_t MaxConnections)
    : Connection(std::move(Connection)), MaxConnections(MaxConnections) {}

CTcpService::~CTcpService() { Stop(); }

bool CTcpService::Start(const CString& Address, int Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    if (::inet_pton(AF_INET, Address.ToUtf8().c_str(), &address.sin_addr) != 1) return false;
    ListenDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenDescriptor < 0) return false;
    const int on = 1;
    ::setsockopt(ListenDescriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (::bind(ListenDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(ListenDescriptor, Backlog) != 0 ||
        ::getsockname(ListenDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(ListenDescriptor);
        ListenDescriptor = -1;
        return false;
    }
    // Read back from the socket, because with Port 0 the system has chosen the number.
    BoundPort = ntohs(address.sin_port);
    Acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void CTcpService::Stop() {
    Stopping = true;
    // The acceptor must end first: it alone changes Workers while running, and it still polls the
    // listening socket, which is therefore closed last.
    if (Acceptor.joinable()) Acceptor.join();
    for (auto& worker : Workers) worker->Thread.join();
    Workers.clear();
    if (ListenDescriptor >= 0) ::close(ListenDescriptor);
    ListenDescriptor = -1;
}

void CTcpService::AcceptLoop() {
    pollfd listening{ListenDescriptor, POLLIN, 0};
    while (!Stopping) {
        if (::poll(&listening, 1, PollStepMs) <= 0) {
            ReapFinished();
            continue;
        }
        const int descriptor =
            ::accept4(ListenDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        // Ended threads are removed before counting, so they do not cost a new connection its
        // place.
        ReapFinished();
        if (Workers.size() >= MaxConnections) {
            ::close(descriptor);
            continue;
        }
        Serve(descriptor);
    }
}

void CTcpService::Serve(int Descriptor) {
    auto worker = std::make_unique<Worker>();
    // Stays valid when the unique_ptr moves into the list, and the worker is erased only after its
    // thread is joined.
    Worker* running = worker.get();
    try {
        running->Thread = std::thread([this, Descriptor, running] {
            Connection(Descriptor, Stopping);
            running->Finished = true;
        });
    } catch (const std::system_error&) {
        ::close(Descriptor);  // no thread to be had: refused like a connection too many
        return;
    }
    Workers.push_back(std::move(worker));
}

void CTcpService::ReapFinished() {
    for (auto it = Workers.begin(); it != Workers.end();) {
        if ((*it)->Finished) {
            (*it)->Thread.join();
            it = Workers.erase(it);
        } else {
            ++it;
        }
    }
}
