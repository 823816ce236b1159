// Sleeps until something new happens on a socket: data arrives, the peer
// closes or the connection fails. The wait is edge-triggered, so a reader
// that already sees part of an answer sleeps until more of it comes instead
// of being woken again and again by the bytes it has already seen.
//
// The event descriptor is made on the first wait and kept for the socket's
// life; Reset must be called before the socket is closed, because its number
// may come back for a different socket.
#pragma once

class CSocketReadWait {
public:
    CSocketReadWait() = default;
    ~CSocketReadWait();
    CSocketReadWait(const CSocketReadWait&) = delete;
    CSocketReadWait& operator=(const CSocketReadWait&) = delete;

    // Waits up to Millisekunden for news on Socket. Returns false once the
    // peer has closed or the connection has failed: nothing more will
    // arrive then, and every later call returns false at once (the edge that
    // told it is not reported again). News from before the call may end it
    // at once.
    bool Wait(int Socket, int Millisekunden);
    void Reset();

private:
    bool Open(int Socket);

    int EpollFD = -1;
    bool Gone = false;  // the end of the connection has been reported
};
