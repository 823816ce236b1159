/*
 * Writes new content to a hidden temporary file in the target's folder and renames it into place.
 * A caller runs Open, then Write as often as needed, then Commit; Fd and TempName carry the state
 * between these calls, and Abort, which the destructor also runs, closes and unlinks whatever they
 * still hold. WriterOf parses the names that TempPrefix and RandomSuffix build, so RemoveLeftovers
 * can recognise files whose process ended before it could unlink them.
 */
#include "Common_Linux/CAtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common/CSecureRandom.h"
#include "Common_Linux/ProcessGone.h"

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

constexpr char SuffixDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t SuffixLength = 10;
const std::string PartMarker = ".part-";

std::string RandomSuffix() {
    unsigned char raw[SuffixLength];
    CSecureRandom::Fill(raw, sizeof raw);
    std::string out;
    // A byte of 75 gives 75 % 36 = 3, the digit '3'. That a name is unused is settled by O_EXCL in
    // CreateUnique, not by this suffix.
    for (unsigned char b : raw) out.push_back(SuffixDigits[b % 36]);
    return out;
}

// "." + target name + ".part-" + pid + "-": the part before the random suffix.
std::string TempPrefix(const std::string& target) {
    return "." + BaseOf(target) + PartMarker + std::to_string(::getpid()) + "-";
}

bool IsSuffix(const std::string& text) {
    return text.size() == SuffixLength &&
           text.find_first_not_of(SuffixDigits, 0, sizeof SuffixDigits - 1) == std::string::npos;
}

// The writer's process id when name is one of our temporary names, else 0.
pid_t WriterOf(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    // The last marker counts, since the target's own name may contain ".part-". In
    // ".a.xml.part-4711-0123456789" the marker is at 6, the number starts at 12 and the dash is at
    // 16.
    const auto marker = name.rfind(PartMarker);
    if (marker == std::string::npos || marker < 2) return 0;
    const std::size_t digits = marker + PartMarker.size();
    const auto dash = name.find('-', digits);
    if (dash == std::string::npos || !IsSuffix(name.substr(dash + 1))) return 0;
    const std::string number = name.substr(digits, dash - digits);
    // Nine digits at most keep the value within a 32-bit pid_t and stol from throwing; to_string
    // never writes a leading zero.
    if (number.empty() || number.size() > 9 || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(number));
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
        // Only a name already taken is worth another suffix; other errors would just repeat.
        if (errno != EEXIST) break;
    }
    path.clear();
    return -1;
}

bool CAtomicFile::Open(mode_t mode) {
    Abort();
    Fd = CreateUnique(FolderOf(Target), TempPrefix(Target), mode, TempName);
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
        // A result of 0 counts as failure, because retrying without progress could loop for ever.
        if (n <= 0) return false;
        p += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CAtomicFile::Commit() {
    if (Fd < 0) return false;
    // The data must be on disc before the rename, or a crash could leave the target's name on an
    // incomplete file. Fd is reset right after close so that Abort cannot close the same number
    // twice.
    const bool flushed = ::fsync(Fd) == 0;
    const bool closed = ::close(Fd) == 0;
    Fd = -1;
    if (!flushed || !closed || ::rename(TempName.c_str(), Target.c_str()) != 0) {
        Abort();
        return false;
    }
    // After the rename the temporary name no longer belongs to this object, so the destructor must
    // not unlink it. Syncing the folder then makes the rename itself last.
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

int CAtomicFile::RemoveLeftovers(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* listing = ::fdopendir(dirFd);
    if (listing == nullptr) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const pid_t writer = WriterOf(name);
        // This process's own files are skipped because another CAtomicFile object may still be
        // writing one.
        if (writer == 0 || writer == ::getpid() || !ProcessIsGone(writer)) continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}
