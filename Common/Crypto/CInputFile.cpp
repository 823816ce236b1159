/*
 * Owns one read-only descriptor, with Fd at -1 while no file is open, and reads it in full pieces.
 */
#include "Common/Crypto/CInputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common_Linux/CFileNeu.h"

CInputFile::~CInputFile() {
    if (Fd >= 0) ::close(Fd);
}

std::string CInputFile::PathOf(const CString& Filename) {
    std::string path;
    CFileNeu::FilePath(Filename, path);  // empty when it cannot be converted exactly
    return path;
}

bool CInputFile::Open(const CString& Filename) {
    // An earlier file is closed first, so it is gone even if the new one cannot be opened.
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    const std::string path = PathOf(Filename);
    if (!path.empty()) Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return Fd >= 0;
}

long long CInputFile::Size() const {
    struct stat st {};
    if (Fd < 0 || ::fstat(Fd, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

long CInputFile::ReadFull(char* buffer, std::size_t size) {
    if (Fd < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        // read may deliver less than asked for; going on until size or the end lets callers take a
        // short count as the end of the file.
        const ssize_t n = ::read(Fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}
