// Sleeps until something new happens on a socket: data arrives, the peer
// closes or the connection fails. The wait is edge-triggered, so a reader
// that already sees part of an answer sleeps until more of it comes instead
// of being woken again and again by the bytes it has already seen.
#pragma once

class CSocketReadWait {
public:
    explicit CSocketReadWait(int SocketFD) : Socket(SocketFD) {}
    ~CSocketReadWait();
    CSocketReadWait(const CSocketReadWait&) = delete;
    CSocketReadWait& operator=(const CSocketReadWait&) = delete;

    // Waits up to Millisekunden. Returns false once the peer has closed or
    // the connection has failed: nothing more will arrive then.
    bool Wait(int Millisekunden);

private:
    bool Open();

    int Socket;
    int EpollFD = -1;
};
