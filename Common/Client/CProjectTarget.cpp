#include "Common/Client/CProjectTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "Common/CSecureRandom.h"
#include "Common/Client/CProjectFile.h"
#include "Common/Client/CScanName.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

constexpr std::size_t CopyPiece = 256 * 1024;
constexpr mode_t PermissionBits = 0777;

// ".<name>.part-<random>", the name cut short where the whole would be
// longer than a file name may be.
std::string TempName(const std::string& Name) {
    unsigned char raw[6];
    CSecureRandom::Fill(raw, sizeof raw);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2],
                  raw[3], raw[4], raw[5]);
    constexpr std::size_t Room = NAME_MAX - 20;
    return "." + Name.substr(0, Room) + ".part-" + suffix;
}

}  // namespace

CProjectTarget::~CProjectTarget() { Close(); }

void CProjectTarget::Close() {
    if (Folder >= 0) ::close(Folder);
    Folder = -1;
}

bool CProjectTarget::Open(const std::string& Root, const CString& Foldername,
                          const CString& Filename) {
    Close();
    Refused.Empty();
    std::vector<std::string> parts;
    Name = Filename.ToUtf8();
    if (!CScanName::Split(Foldername.ToUtf8(), parts) || !CScanName::IsSafeFileName(Name)) {
        Refused = Foldername;
        Refused += L"\\";
        Refused += Filename;
        return false;
    }
    Folder = CProjectFile::OpenFolder(Root, parts, parts.size());
    return Folder >= 0;
}

bool CProjectTarget::Install(const std::string& Source, uid_t User, gid_t Group,
                             const _FILETIME& Time) {
    if (Folder < 0) return false;
    struct stat existing {};
    const bool replaces = ::fstatat(Folder, Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(existing.st_mode);
    // Permission bits only: a set-user-ID, set-group-ID or sticky bit of the
    // replaced file never reaches content from the server (the change of
    // owner may fail and leave the file to the client's account).
    const mode_t mode = replaces ? (existing.st_mode & PermissionBits) : NewFileMode;
    const int source = ::open(Source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return false;
    // Same file system: the received file, finished where it lies, is
    // renamed into place; nothing else ever appears in the project.
    bool done = Finish(source, User, Group, mode, Time) &&
                ::renameat(AT_FDCWD, Source.c_str(), Folder, Name.c_str()) == 0;
    if (!done && errno == EXDEV) done = CopyInPlace(source, User, Group, mode, Time);
    ::close(source);
    if (done) ::fsync(Folder);
    return done;
}

// Owner (a failure is not fatal, as it never was), mode and time, then the
// data to disc.
bool CProjectTarget::Finish(int Fd, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time) {
    const time_t seconds = static_cast<time_t>(FileTimes::ToUnixSeconds(Time));
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    [[maybe_unused]] const int owned = ::fchown(Fd, User, Group);
    return ::fchmod(Fd, Mode) == 0 && ::futimens(Fd, times) == 0 && ::fsync(Fd) == 0;
}

// Another file system: the copy is made in an unnamed file of the target's
// folder and gets a name only when it is complete, just before the rename.
bool CProjectTarget::CopyInPlace(int Source, uid_t User, gid_t Group, mode_t Mode,
                                 const _FILETIME& Time) {
    const std::string temp = TempName(Name);
    bool named = false;
    int fd = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {  // a file system without unnamed files
        fd = ::openat(Folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        named = true;
    }
    if (fd < 0) return false;
    bool ok = CopyInto(Source, fd) && Finish(fd, User, Group, Mode, Time);
    if (ok && !named) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = ::linkat(AT_FDCWD, self.c_str(), Folder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
        named = ok;
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(Folder, temp.c_str(), Folder, Name.c_str()) == 0;
    if (!ok && named) ::unlinkat(Folder, temp.c_str(), 0);
    return ok;
}

bool CProjectTarget::CopyInto(int Source, int Fd) {
    if (::lseek(Source, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(CopyPiece);
    for (;;) {
        const ssize_t n = ::read(Source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!CAtomicFile::WriteAll(Fd, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}
