// Benchmark files: random bytes and text that compresses about as well as
// prose, made fast and the same in every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace BenchFiles {

// Bytes from xorshift: random enough for zlib, fast to make.
inline void WriteRandom(const std::string& Path, std::size_t Size, std::uint64_t Seed) {
    std::ofstream out(Path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t done = 0; done < Size;) {
        for (auto& word : block) {
            Seed ^= Seed << 13;
            Seed ^= Seed >> 7;
            Seed ^= Seed << 17;
            word = Seed;
        }
        const std::size_t n = std::min(Size - done, block.size() * sizeof block[0]);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Lines of words from a small vocabulary, in random order: text that
// compresses about as well as prose does.
inline void WriteText(const std::string& Path, std::size_t Size) {
    static const char* const Words[] = {
        "the",   "server", "keeps",   "folders", "equal",   "with", "every",  "client",
        "file",  "hash",   "project", "scan",    "result",  "and",  "time",   "of",
        "a",     "zip",    "chunk",   "digest",  "folder",  "to",   "from",   "sync",
        "under", "owner",  "backup",  "night",   "reports", "log",  "change", "new"};
    std::ofstream out(Path, std::ios::binary);
    std::string line;
    std::uint64_t seed = 88172645463325252ULL;
    for (std::size_t done = 0; done < Size;) {
        line.clear();
        for (int w = 0; w < 12; ++w) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            line += Words[seed % 32];
            line += ' ';
        }
        line.back() = '\n';
        const std::size_t n = std::min(Size - done, line.size());
        out.write(line.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

}  // namespace BenchFiles
