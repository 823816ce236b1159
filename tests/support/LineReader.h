// Reads text lines from a pipe or socket that a child process writes, with
// a time limit per line. Bytes after a line stay for the next call.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class LineReader {
public:
    explicit LineReader(int Descriptor) : Descriptor(Descriptor) {}

    // The next line without its line feed; nothing when none came in time
    // or the writer closed its end first.
    std::optional<std::string> Read(std::chrono::milliseconds Timeout);

private:
    int Descriptor;
    std::string Pending;
};
