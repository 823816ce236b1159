// A file opened read-only by descriptor, for the digest and cipher routines
// that stream a whole file through fixed buffers.
#pragma once

#include <cstddef>
#include <string>

#include "Common_Linux/CString.h"

class CInputFile {
public:
    CInputFile() = default;
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    bool Open(const CString& Filename);
    // Size from the open file, or -1.
    long long Size() const;
    // Fills buffer unless the file ends first: the bytes read (0 at the end),
    // or -1 on a read error.
    long ReadFull(char* buffer, std::size_t size);

    // The file-system form of a path: UTF-8, backslashes turned into slashes;
    // empty when the path has a character UTF-8 cannot carry.
    static std::string PathOf(const CString& Filename);

private:
    int Fd = -1;
};
