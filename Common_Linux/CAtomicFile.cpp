#include "Common_Linux/CAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common/CSecureRandom.h"

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char raw[10];
    CSecureRandom::Fill(raw, sizeof raw);
    std::string out;
    for (unsigned char b : raw) out.push_back(digits[b % 36]);
    return out;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

CAtomicFile::CAtomicFile(std::string targetPath) : Target(std::move(targetPath)) {}

CAtomicFile::~CAtomicFile() { Abort(); }

int CAtomicFile::CreateUnique(const std::string& folder, const std::string& prefix, mode_t mode,
                              std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + "/" + prefix + RandomSuffix();
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::fchmod(fd, mode);  // not narrowed by the umask
            return fd;
        }
        if (errno != EEXIST) break;
    }
    path.clear();
    return -1;
}

bool CAtomicFile::Open(mode_t mode) {
    Abort();
    Fd = CreateUnique(FolderOf(Target), "." + BaseOf(Target) + ".part-", mode, TempName);
    return Fd >= 0;
}

bool CAtomicFile::Write(const void* data, std::size_t size) {
    return Fd >= 0 && WriteAll(Fd, data, size);
}

bool CAtomicFile::WriteAll(int Fd, const void* Data, std::size_t Size) {
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t n = ::write(Fd, p, Size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CAtomicFile::Commit() {
    if (Fd < 0) return false;
    const bool flushed = ::fsync(Fd) == 0;
    const bool closed = ::close(Fd) == 0;
    Fd = -1;
    if (!flushed || !closed || ::rename(TempName.c_str(), Target.c_str()) != 0) {
        Abort();
        return false;
    }
    TempName.clear();
    SyncFolder(FolderOf(Target));
    return true;
}

void CAtomicFile::Abort() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    if (!TempName.empty()) ::unlink(TempName.c_str());
    TempName.clear();
}

mode_t CAtomicFile::ExistingMode(const std::string& path, mode_t fallback) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fallback;
    return st.st_mode & 07777;
}

bool CAtomicFile::WriteWhole(const std::string& targetPath, const std::string& bytes, mode_t mode) {
    CAtomicFile file(targetPath);
    return file.Open(mode) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}
