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
// Conflict names tried before a copy counts as impossible.
constexpr unsigned MaxConflictNumber = 10000;
constexpr mode_t PermissionBits = 0777;

// Renames From to To unless something stands at To (EEXIST).
int RenameNoReplace(int FromFolder, const char* From, int ToFolder, const char* To) {
    if (::renameat2(FromFolder, From, ToFolder, To, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails on any entry at To.
    if (::linkat(FromFolder, From, ToFolder, To, 0) != 0) return -1;
    ::unlinkat(FromFolder, From, 0);
    return 0;
}

}  // namespace

std::string CProjectTarget::StagingName(const std::string& Name) {
    unsigned char raw[6];
    CSecureRandom::Fill(raw, sizeof raw);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2],
                  raw[3], raw[4], raw[5]);
    constexpr std::size_t Room = NAME_MAX - 20;
    return "~." + Name.substr(0, Room) + ".part-" + suffix;
}

CProjectTarget::~CProjectTarget() { Close(); }

void CProjectTarget::Close() {
    DropStaged();
    if (Folder >= 0) ::close(Folder);
    Folder = -1;
}

void CProjectTarget::DropStaged() {
    if (Staged >= 0) ::close(Staged);
    if (!StagedName.empty()) ::unlinkat(Folder, StagedName.c_str(), 0);
    Staged = -1;
    StagedName.clear();
}

bool CProjectTarget::SameFolder(const CProjectTarget& Other) const {
    struct stat mine {};
    struct stat other {};
    return Folder >= 0 && Other.Folder >= 0 && ::fstat(Folder, &mine) == 0 &&
           ::fstat(Other.Folder, &other) == 0 && mine.st_dev == other.st_dev &&
           mine.st_ino == other.st_ino;
}

int CProjectTarget::Stage() {
    DropStaged();
    if (Folder < 0) {
        errno = EBADF;
        return -1;
    }
    Staged = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (Staged >= 0) return Staged;
    // A file system without unnamed files.
    const std::string temp = StagingName(Name);
    Staged = ::openat(Folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (Staged >= 0) StagedName = temp;
    return Staged;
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
    CInstallOutcome ignored;
    return Install(Source, User, Group, Time, CInstallCheck{}, ignored);
}

bool CProjectTarget::Install(const std::string& Source, uid_t User, gid_t Group,
                             const _FILETIME& Time, const CInstallCheck& Check,
                             CInstallOutcome& Out) {
    Out = CInstallOutcome{};
    if (Folder < 0) return false;
    const int source = ::open(Source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return false;
    const bool done = Put(source, Source, User, Group, Time, Check, Out);
    const int error = errno;
    ::close(source);
    errno = error;
    return done;
}

bool CProjectTarget::InstallStaged(uid_t User, gid_t Group, const _FILETIME& Time,
                                   const CInstallCheck& Check, CInstallOutcome& Out) {
    Out = CInstallOutcome{};
    if (Folder < 0 || Staged < 0) return false;
    return Put(Staged, std::string(), User, Group, Time, Check, Out);
}

// Source (the staged file where SourcePath is empty) in place after Check.
bool CProjectTarget::Put(int Source, const std::string& SourcePath, uid_t User, gid_t Group,
                         const _FILETIME& Time, const CInstallCheck& Check,
                         CInstallOutcome& Out) {
    mode_t mode = NewFileMode;
    if (Check.Conflict != CInstallCheck::Copy::AsCopy) Out.Hold = Checked(Check, mode);
    if (Out.Hold != CHoldReason::None) return false;
    bool done = false;
    int error = 0;
    if (Check.Conflict == CInstallCheck::Copy::AsCopy) {
        // The received file under the first conflict name nothing takes.
        for (unsigned n = Check.Names->FreeFrom(1); !done && n <= MaxConflictNumber;
             n = Check.Names->FreeFrom(n + 1)) {
            Out.CopyName = Check.Names->Name(n);
            done = Place(Source, SourcePath, Out.CopyName, false, User, Group, mode, Time);
            error = errno;
            if (!done && error != EEXIST) break;
        }
        if (!done && error != ENOSPC && error != EDQUOT) error = ENAMETOOLONG;
    } else if (Check.Conflict == CInstallCheck::Copy::RenameLocal &&
               !KeepLocalCopy(*Check.Names, Out.CopyName)) {
        error = errno == ENOSPC || errno == EDQUOT ? errno : ENAMETOOLONG;
    } else {
        const bool replace = Check.Local == CInstallCheck::Expect::Anything ||
                             (Check.Local == CInstallCheck::Expect::File && Out.CopyName.empty());
        done = Place(Source, SourcePath, Name, replace, User, Group, mode, Time);
        error = errno;
        // The client's copy goes back where it was.
        if (!done && !Out.CopyName.empty() &&
            RenameNoReplace(Folder, Out.CopyName.c_str(), Folder, Name.c_str()) == 0)
            Out.CopyName.clear();
    }
    if (done) {
        ::fsync(Folder);
        return true;
    }
    if (error == ENOSPC || error == EDQUOT) Out.Hold = CHoldReason::DiscFull;
    else if (error == ENAMETOOLONG && Check.Conflict != CInstallCheck::Copy::None)
        Out.Hold = CHoldReason::NoConflictCopy;
    else if (error == EEXIST) Out.Hold = CHoldReason::Standing;  // appeared at the last moment
    if (Check.Conflict == CInstallCheck::Copy::AsCopy) Out.CopyName.clear();
    errno = error;
    return false;
}

// Whether the local entry is still what the scan saw; the mode the new file
// takes.
CHoldReason CProjectTarget::Checked(const CInstallCheck& Check, mode_t& Mode) {
    struct stat existing {};
    const bool exists = ::fstatat(Folder, Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const bool unknown = !exists && errno != ENOENT;
    const bool regular = exists && S_ISREG(existing.st_mode);
    // Permission bits only: a set-user-ID, set-group-ID or sticky bit of the
    // replaced file never reaches content from the server (the change of
    // owner may fail and leave the file to the client's account).
    if (regular) Mode = existing.st_mode & PermissionBits;
    switch (Check.Local) {
        case CInstallCheck::Expect::Anything:
            return CHoldReason::None;
        case CInstallCheck::Expect::Absent:
            if (exists && S_ISDIR(existing.st_mode)) return CHoldReason::FolderInTheWay;
            Mode = NewFileMode;
            return exists || unknown ? CHoldReason::Standing : CHoldReason::None;
        case CInstallCheck::Expect::File:
            return regular && existing.st_mtime == static_cast<time_t>(Check.Seconds)
                       ? CHoldReason::None
                       : CHoldReason::Changed;
    }
    return CHoldReason::Changed;
}

// The local file under the first conflict name nothing takes: renamed in
// its folder, no data copied.
bool CProjectTarget::KeepLocalCopy(const CConflictName& Names, std::string& CopyName) {
    for (unsigned n = Names.FreeFrom(1); n <= MaxConflictNumber; n = Names.FreeFrom(n + 1)) {
        const std::string name = Names.Name(n);
        if (RenameNoReplace(Folder, Name.c_str(), Folder, name.c_str()) == 0) {
            CopyName = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Source finished and renamed to Target (over what stands there only with
// Replace); from another file system copied in place. The staged file
// (SourcePath empty) is named in its folder.
bool CProjectTarget::Place(int Source, const std::string& SourcePath, const std::string& Target,
                           bool Replace, uid_t User, gid_t Group, mode_t Mode,
                           const _FILETIME& Time) {
    if (!Finish(Source, User, Group, Mode, Time)) return false;
    if (SourcePath.empty()) return NameStaged(Target, Replace);
    const int renamed =
        Replace ? ::renameat(AT_FDCWD, SourcePath.c_str(), Folder, Target.c_str())
                : RenameNoReplace(AT_FDCWD, SourcePath.c_str(), Folder, Target.c_str());
    if (renamed == 0) return true;
    if (errno != EXDEV) return false;
    return CopyInPlace(Source, Target, Replace, User, Group, Mode, Time);
}

// Owner (a failure is not fatal, as it never was), mode and time, then the
// data to disc.
bool CProjectTarget::Finish(int Fd, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time) {
    const time_t seconds = static_cast<time_t>(FileTimes::ToUnixSeconds(Time));
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    [[maybe_unused]] const int owned = ::fchown(Fd, User, Group);
    return ::fchmod(Fd, Mode) == 0 && ::futimens(Fd, times) == 0 && ::fsync(Fd) == 0;
}

// Another file system: the copy is made in a staged file of the target's
// folder and gets a name only when it is complete.
bool CProjectTarget::CopyInPlace(int Source, const std::string& Target, bool Replace,
                                 uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time) {
    if (Stage() < 0) return false;
    const bool ok = CopyInto(Source, Staged) && Finish(Staged, User, Group, Mode, Time) &&
                    NameStaged(Target, Replace);
    const int error = errno;
    DropStaged();
    errno = error;
    return ok;
}

// The finished staged file as Target (over what stands there only with
// Replace). An unnamed file is linked: straight to Target where nothing may
// be replaced (the link fails on any entry), otherwise to a fresh name that
// is then renamed over Target.
bool CProjectTarget::NameStaged(const std::string& Target, bool Replace) {
    if (!StagedName.empty()) {
        const int renamed =
            Replace ? ::renameat(Folder, StagedName.c_str(), Folder, Target.c_str())
                    : RenameNoReplace(Folder, StagedName.c_str(), Folder, Target.c_str());
        if (renamed == 0) StagedName.clear();
        return renamed == 0;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(Staged);
    if (!Replace)
        return ::linkat(AT_FDCWD, self.c_str(), Folder, Target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const std::string temp = StagingName(Target);
    if (::linkat(AT_FDCWD, self.c_str(), Folder, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    if (::renameat(Folder, temp.c_str(), Folder, Target.c_str()) == 0) return true;
    const int error = errno;
    ::unlinkat(Folder, temp.c_str(), 0);
    errno = error;
    return false;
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
