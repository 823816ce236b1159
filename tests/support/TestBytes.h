// File contents for tests: reproducible random bytes (incompressible) and a
// whole file read back as bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>

inline std::string RandomBytes(std::size_t Size, unsigned Seed) {
    std::mt19937 generator(Seed);
    std::string bytes(Size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadPath(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
