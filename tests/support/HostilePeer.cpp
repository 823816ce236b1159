/*
 * One thread does all the socket work: each round waits on the listener, accepts what is queued
 * and, in trickle mode, sends to the peers.
 */
#include "support/HostilePeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackListener.h"

namespace {

constexpr int SilentStepMs = 10;

}  // namespace

HostilePeer::HostilePeer(std::chrono::milliseconds Trickle) : Interval(Trickle) {
    Listener = ListenOnLoopback(ListenPort, SOCK_NONBLOCK);
    Thread = std::thread([this] { Run(); });
}

HostilePeer::~HostilePeer() {
    Stop = true;
    // Once the thread has ended, nothing else uses Peers or Listener, so both can be closed.
    Thread.join();
    for (int peer : Peers) ::close(peer);
    ::close(Listener);
}

void HostilePeer::Run() {
    // The poll timeout also bounds how late Stop is noticed, so silent mode still wakes every 10
    // ms.
    const int step = Interval.count() > 0 ? static_cast<int>(Interval.count()) : SilentStepMs;
    while (!Stop) {
        pollfd entry{Listener, POLLIN, 0};
        ::poll(&entry, 1, step);
        AcceptWaiting();
        if (Interval.count() > 0) TrickleOne();
    }
}

void HostilePeer::AcceptWaiting() {
    for (;;) {
        const int peer = ::accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) return;
        Peers.push_back(peer);
        ++Accepted;
    }
}

void HostilePeer::TrickleOne() {
    const char byte = 'x';
    for (int peer : Peers)
        if (::send(peer, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++BytesSent;
}
