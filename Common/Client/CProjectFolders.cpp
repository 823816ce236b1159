#include "Common/Client/CProjectFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>


namespace {

constexpr mode_t NewFolderMode = 0770;
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// OpenFolder's failed part when the root itself could not be opened.
constexpr std::size_t RootPart = static_cast<std::size_t>(-1);

bool IsSafePart(const std::string& Part) {
    if (Part.empty() || Part == "." || Part == "..") return false;
    return std::none_of(Part.begin(), Part.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/';
    });
}

// Closes a descriptor when it goes out of scope.
struct CFd {
    int Value;
    explicit CFd(int Fd) : Value(Fd) {}
    ~CFd() {
        if (Value >= 0) ::close(Value);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
};

}  // namespace

CProjectFolders::CProjectFolders(const std::string& Root, uid_t User, gid_t Group)
    : RootPath(Root), UserID(User), GroupID(Group) {
    std::replace(RootPath.begin(), RootPath.end(), '\\', '/');
}

bool CProjectFolders::Split(const std::string& Foldername, std::vector<std::string>& Parts) {
    Parts.clear();
    if (Foldername == "RootFolder") return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Foldername.find('\\', start);
        Parts.push_back(Foldername.substr(start, end == std::string::npos ? end : end - start));
        if (!IsSafePart(Parts.back())) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

int CProjectFolders::OpenFolder(const std::vector<std::string>& Parts, std::size_t Count,
                                bool Create, std::size_t* Failed) {
    int folder = ::open(RootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < Count && folder >= 0; ++i) {
        const char* name = Parts[i].c_str();
        int next = ::openat(folder, name, FolderFlags);
        if (next < 0 && errno == ENOENT && Create && ::mkdirat(folder, name, NewFolderMode) == 0) {
            // Only a folder made here changes hands, and never through a link.
            (void)::fchownat(folder, name, UserID, GroupID, AT_SYMLINK_NOFOLLOW);
            next = ::openat(folder, name, FolderFlags);
        }
        const int error = errno;
        if (next < 0 && Failed != nullptr) *Failed = i;
        ::close(folder);
        folder = next;
        errno = error;
    }
    return folder;
}

CLocalEntry::Kind CProjectFolders::Obstacle(const std::vector<std::string>& Parts,
                                            std::size_t Index) {
    CFd parent(OpenFolder(Parts, Index, false));
    struct stat info {};
    if (parent.Value < 0 ||
        ::fstatat(parent.Value, Parts[Index].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? CLocalEntry::Kind::Absent : CLocalEntry::Kind::Other;
    return S_ISREG(info.st_mode) ? CLocalEntry::Kind::FileOnTheWay : CLocalEntry::Kind::Other;
}

CLocalEntry CProjectFolders::Look(const std::string& Foldername, const std::string& Filename) {
    CLocalEntry entry;
    std::vector<std::string> parts;
    entry.What = CLocalEntry::Kind::Other;
    if (!Split(Foldername, parts) || !IsSafePart(Filename)) return entry;
    std::size_t failed = RootPart;
    CFd folder(OpenFolder(parts, parts.size(), false, &failed));
    if (folder.Value < 0) {
        // The root itself must stand; below it only "no such entry" means
        // nothing is there.
        if (failed == RootPart) return entry;
        entry.What = errno == ENOENT ? CLocalEntry::Kind::Absent : Obstacle(parts, failed);
        return entry;
    }
    struct stat info {};
    if (::fstatat(folder.Value, Filename.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) entry.What = CLocalEntry::Kind::Absent;
        return entry;
    }
    if (S_ISDIR(info.st_mode)) entry.What = CLocalEntry::Kind::Folder;
    if (S_ISREG(info.st_mode)) {
        entry.What = CLocalEntry::Kind::File;
        entry.Time = static_cast<std::int64_t>(info.st_mtime);
        entry.Size = static_cast<long long>(info.st_size);
    }
    return entry;
}

CFolderResult CProjectFolders::MakeFolder(const std::string& Foldername) {
    std::vector<std::string> parts;
    if (!Split(Foldername, parts)) return CFolderResult::Refused;
    std::size_t failed = RootPart;
    CFd folder(OpenFolder(parts, parts.size(), true, &failed));
    if (folder.Value >= 0) return CFolderResult::Done;
    if ((errno != ELOOP && errno != ENOTDIR) || failed == RootPart) return CFolderResult::Failed;
    const int error = errno;
    const CLocalEntry::Kind obstacle = Obstacle(parts, failed);
    errno = error;
    return obstacle == CLocalEntry::Kind::FileOnTheWay ? CFolderResult::FileInTheWay
                                                       : CFolderResult::Standing;
}

CFolderResult CProjectFolders::DeleteFile(const std::string& Foldername,
                                          const std::string& Filename, std::int64_t Seconds) {
    std::vector<std::string> parts;
    if (!Split(Foldername, parts) || !IsSafePart(Filename)) return CFolderResult::Refused;
    CFd folder(OpenFolder(parts, parts.size(), false));
    if (folder.Value < 0) return errno == ENOENT ? CFolderResult::Done : CFolderResult::Changed;
    struct stat info {};
    if (::fstatat(folder.Value, Filename.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? CFolderResult::Done : CFolderResult::Failed;
    // Saved again, or replaced, since the scan: not the file the decision
    // meant.
    if (!S_ISREG(info.st_mode) || static_cast<std::int64_t>(info.st_mtime) != Seconds)
        return CFolderResult::Changed;
    if (::unlinkat(folder.Value, Filename.c_str(), 0) == 0 || errno == ENOENT)
        return CFolderResult::Done;
    return CFolderResult::Failed;
}

// A subfolder, or a regular file the scan would list by its name.
bool CProjectFolders::HoldsSynchronised(int Folder) {
    DIR* dir = ::fdopendir(::dup(Folder));
    if (dir == nullptr) return true;  // what cannot be read counts as holding files
    bool holds = false;
    while (!holds) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            holds = errno != 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            holds = errno != ENOENT;
            continue;
        }
        holds = S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && name[0] != '~');
    }
    ::closedir(dir);
    return holds;
}

void CProjectFolders::RemoveEmptied(const std::string& Foldername, std::string& Kept) {
    Kept.clear();
    std::vector<std::string> parts;
    if (!Split(Foldername, parts)) return;
    for (std::size_t count = parts.size(); count > 0; --count) {
        CFd parent(OpenFolder(parts, count - 1, false));
        if (parent.Value < 0) return;
        const char* name = parts[count - 1].c_str();
        // Only an empty folder can be removed this way: whatever it holds,
        // down to an empty subfolder, keeps it.
        if (::unlinkat(parent.Value, name, AT_REMOVEDIR) == 0) continue;
        if (errno != ENOTEMPTY && errno != EEXIST) return;
        CFd folder(::openat(parent.Value, name, FolderFlags));
        if (folder.Value >= 0 && !HoldsSynchronised(folder.Value)) {
            Kept = parts[0];
            for (std::size_t i = 1; i < count; ++i) Kept += "\\" + parts[i];
        }
        return;
    }
}
