/*
 * Creates a uniquely named folder under the system's temporary directory, works on files beneath
 * it, and deletes the whole tree when the object goes.
 */
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(Root, ec);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
    const fs::path p = fs::path(Root) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void TempDir::SetTime(const std::string& relative, std::int64_t Seconds) const {
    // Joining with an absolute path yields that path alone, which is how files outside Root can be
    // given.
    const fs::path p = fs::path(Root) / relative;
    const timespec times[2] = {{static_cast<time_t>(Seconds), 0}, {static_cast<time_t>(Seconds), 0}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + p.string());
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::ReadFile(const std::string& relative) const {
    std::ifstream in(fs::path(Root) / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
