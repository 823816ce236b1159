/*
 * Occupies a loopback listener's queue with connections that nobody accepts. The constructor sets
 * up the listener and then the fillers; all of them stay open until the destructor, because
 * closing them would end the blockage.
 */
#include "support/BlackHoleListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/LoopbackListener.h"

BlackHoleListener::BlackHoleListener() {
    Listener = ListenOnLoopback(ListenPort);
    ::listen(Listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(ListenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int& fd : Fillers) {
        // Non-blocking, since a filler that meets an already full queue would otherwise hang in
        // connect.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the fillers take the queue
}

BlackHoleListener::~BlackHoleListener() {
    for (int fd : Fillers) ::close(fd);
    ::close(Listener);
}
