/*
 * Splits a descriptor's byte stream into lines, keeping surplus bytes in a buffer between calls.
 */
#include "support/LineReader.h"

#include <poll.h>
#include <unistd.h>

std::optional<std::string> LineReader::Read(std::chrono::milliseconds Timeout) {
    // One deadline covers all rounds, so a writer sending fragments cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        // The buffer comes before poll: once "a\nb\n" has been read, the second call returns "b"
        // without touching the descriptor.
        const std::size_t end = Pending.find('\n');
        if (end != std::string::npos) {
            std::string line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{Descriptor, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(Descriptor, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        Pending.append(chunk, static_cast<std::size_t>(got));
    }
}
