// File contents for tests: reproducible random bytes (incompressible), a
// whole file read back as bytes, and the names a folder holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

// The names of Folder's entries, sorted.
inline std::vector<std::string> Names(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
