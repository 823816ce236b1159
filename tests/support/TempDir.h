// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return Root; }
    // Names directly inside the folder, sorted.
    std::vector<std::string> Entries() const;
    // Writes a file (creating its folders) relative to the folder.
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const;
    // Access and modification time of a file (relative, or an absolute
    // path), whole seconds since 1970.
    void SetTime(const std::string& relative, std::int64_t Seconds) const;

private:
    std::string Root;
};
