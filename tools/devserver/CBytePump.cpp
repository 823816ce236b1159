/*
 * Relays bytes between two sockets on the calling thread. Run polls both ends, and Pass reads one
 * chunk from an end that has something to report and hands it to SendAll, which returns before
 * either end is read again. A slow receiver therefore holds up both directions, and at most one
 * chunk is held here.
 */
#include "tools/devserver/CBytePump.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

constexpr int PollStepMs = 100;
constexpr long ChunkSize = 65536;

}  // namespace

void CBytePump::Run(int First, int Second, const std::atomic<bool>& Stopping) {
    pollfd ends[2] = {{First, POLLIN, 0}, {Second, POLLIN, 0}};
    while (!Stopping) {
        const int ready = ::poll(ends, 2, PollStepMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (ends[0].revents != 0 && !Pass(First, Second, Stopping)) break;
        if (ends[1].revents != 0 && !Pass(Second, First, Stopping)) break;
    }
    ::shutdown(First, SHUT_RDWR);
    ::shutdown(Second, SHUT_RDWR);
}

bool CBytePump::Pass(int From, int To, const std::atomic<bool>& Stopping) {
    char chunk[ChunkSize];
    const long got = ::recv(From, chunk, sizeof chunk, MSG_DONTWAIT);
    // A wakeup that finds no data is not the end of the stream, so Run goes on polling.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    return SendAll(To, chunk, got, Stopping);
}

bool CBytePump::SendAll(int To, const char* Data, long Length, const std::atomic<bool>& Stopping) {
    long sent = 0;
    while (sent < Length) {
        const long n = ::send(To, Data + sent, static_cast<size_t>(Length - sent),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        // Reached when the socket took nothing, so a peer that never reads delays a stop by about
        // one PollStepMs.
        if (Stopping) return false;
        pollfd room{To, POLLOUT, 0};
        ::poll(&room, 1, PollStepMs);
    }
    return true;
}
