/*
 * Two threads share a deque of timed pieces under one mutex and one condition variable. The reader
 * stamps each chunk with the arrival time the link gives it; the writer sleeps until the front
 * piece is due and sends it outside the lock, so a slow target does not block queueing. The end of
 * the source travels as an empty piece in the same queue and so cannot overtake data.
 */
#include "bench/proxy/CDelayPipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr std::size_t ReadSize = 16 * 1024;
}

CDelayPipe::CDelayPipe(int From, int To, CDelayLink& Link)
    : From(From), To(To), Link(Link), Reader([this] { Read(); }), Writer([this] { Write(); }) {}

CDelayPipe::~CDelayPipe() {
    Reader.join();
    Writer.join();
}

void CDelayPipe::Read() {
    std::vector<char> buffer(ReadSize);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(Lock);
            // Checked before the read, so one read may overshoot the limit: with 262,143 bytes
            // queued, another 16,384 can still come in, making 278,527.
            Changed.wait(lock, [this] { return Queued < QueueLimit || WriterGone; });
            if (WriterGone) return;
        }
        ssize_t got = ::recv(From, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        Piece piece;
        if (got > 0) piece.Bytes.assign(buffer.begin(), buffer.begin() + got);
        piece.Arrives = Link.Reserve(got > 0 ? static_cast<std::size_t>(got) : 0);
        std::lock_guard<std::mutex> lock(Lock);
        Queued += piece.Bytes.size();
        Queue.push_back(std::move(piece));
        Changed.notify_all();
        if (got <= 0) return;
    }
}

void CDelayPipe::Write() {
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(Lock);
            Changed.wait(lock, [this] { return !Queue.empty(); });
            const auto arrives = Queue.front().Arrives;
            // The predicate stays false, so notifications from the reader cannot release a piece
            // early; only the arrival time ends this wait.
            Changed.wait_until(lock, arrives, [] { return false; });
            piece = std::move(Queue.front());
            Queue.pop_front();
            Queued -= piece.Bytes.size();
            Changed.notify_all();
        }
        if (piece.Bytes.empty()) {
            ::shutdown(To, SHUT_WR);
            return;
        }
        for (std::size_t sent = 0; sent < piece.Bytes.size();) {
            const ssize_t n = ::send(To, piece.Bytes.data() + sent, piece.Bytes.size() - sent,
                                     MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The target is gone: both directions end.
                ::shutdown(To, SHUT_RDWR);
                ::shutdown(From, SHUT_RDWR);
                // Frees a reader waiting on a full queue, which the socket shutdowns alone would
                // not wake.
                std::lock_guard<std::mutex> lock(Lock);
                WriterGone = true;
                Changed.notify_all();
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
}
