/*
 * Lets a reader sleep in epoll_wait on one socket, registering it on demand and remembering a
 * reported hang-up until Reset clears both.
 */
#include "Common_Linux/CSocketReadWait.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t GoneEvents = EPOLLRDHUP | EPOLLHUP | EPOLLERR;
// Without an event descriptor the reader falls back to looking again every 10 ms.
constexpr int FallbackStepMs = 10;

}  // namespace

CSocketReadWait::~CSocketReadWait() { Reset(); }

void CSocketReadWait::Reset() {
    if (EpollFD >= 0) ::close(EpollFD);
    EpollFD = -1;
    Gone = false;
}

bool CSocketReadWait::Open(int Socket) {
    // Socket is not compared with the one registered earlier, so changing sockets needs Reset
    // first.
    if (EpollFD >= 0) return true;
    EpollFD = ::epoll_create1(EPOLL_CLOEXEC);
    if (EpollFD < 0) return false;
    epoll_event Anmeldung{};
    Anmeldung.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    if (::epoll_ctl(EpollFD, EPOLL_CTL_ADD, Socket, &Anmeldung) == 0) return true;
    // Without this the next call would take the unregistered descriptor for a ready one.
    Reset();
    return false;
}

bool CSocketReadWait::Wait(int Socket, int Millisekunden) {
    if (Gone) return false;
    if (!Open(Socket)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(Millisekunden, FallbackStepMs)));
        return true;
    }
    epoll_event Ereignis{};
    const int Anzahl = ::epoll_wait(EpollFD, &Ereignis, 1, Millisekunden);
    // A time-out (0) or an interrupted wait (-1) leaves Gone false, so the caller looks again.
    Gone = Anzahl > 0 && (Ereignis.events & GoneEvents) != 0;
    return !Gone;
}
