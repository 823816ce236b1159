// The bytes of one connection in one direction through a CDelayLink: a
// reader thread takes what the source socket gives and reserves its time on
// the link, a writer thread hands it to the target socket when it has
// arrived. At most QueueLimit bytes wait between them (the router's
// buffer); the source's own socket buffers hold the rest.
//
// The end of the source (or a failed read) is passed on as a half close
// after the bytes before it; a failed write closes both sockets, so the
// other direction ends too. The sockets belong to the caller and stay open
// until both pipes of a connection have ended (CDelayProxy).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/proxy/CDelayLink.h"

class CDelayPipe {
public:
    static constexpr std::size_t QueueLimit = 256 * 1024;

    CDelayPipe(int From, int To, CDelayLink& Link);
    ~CDelayPipe();  // waits for both threads
    CDelayPipe(const CDelayPipe&) = delete;
    CDelayPipe& operator=(const CDelayPipe&) = delete;

private:
    struct Piece {
        CDelayLink::Clock::time_point Arrives;
        std::vector<char> Bytes;  // empty: the source ended
    };
    void Read();
    void Write();

    const int From;
    const int To;
    CDelayLink& Link;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<Piece> Queue;
    std::size_t Queued = 0;
    bool WriterGone = false;
    std::thread Reader;
    std::thread Writer;
};
