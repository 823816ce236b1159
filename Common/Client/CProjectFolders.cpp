#include "Common/Client/CProjectFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Common/Client/CProjectFile.h"
#include "Common/Client/CScanName.h"
#include "Common_Linux/CFileNeu.h"

namespace {

constexpr mode_t NewFolderMode = 0770;
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

int CProjectFolders::OpenFolder(const std::vector<std::string>& Parts, std::size_t Count,
                                bool Create) {
    if (!Create) return CProjectFile::OpenFolder(RootPath, Parts, Count);
    return CProjectFile::OpenFolder(RootPath, Parts, Count, [this](int Parent, const char* Name) {
        if (::mkdirat(Parent, Name, NewFolderMode) != 0) return false;
        // Only a folder made here changes hands, and never through a link.
        [[maybe_unused]] const int owned =
            ::fchownat(Parent, Name, UserID, GroupID, AT_SYMLINK_NOFOLLOW);
        return true;
    });
}

CFolderResult CProjectFolders::MakeFolder(const std::string& Foldername) {
    std::vector<std::string> parts;
    if (!CScanName::Split(Foldername, parts)) return CFolderResult::Refused;
    CFd folder(OpenFolder(parts, parts.size(), true));
    if (folder.Value >= 0) return CFolderResult::Done;
    return errno == ELOOP || errno == ENOTDIR ? CFolderResult::Refused : CFolderResult::Failed;
}

CFolderResult CProjectFolders::DeleteFile(const std::string& Foldername,
                                          const std::string& Filename) {
    std::vector<std::string> parts;
    if (!CScanName::Split(Foldername, parts) || !CScanName::IsSafeFileName(Filename)) return CFolderResult::Refused;
    CFd folder(OpenFolder(parts, parts.size(), false));
    if (folder.Value < 0) {
        if (errno == ENOENT) return CFolderResult::Done;
        return errno == ELOOP || errno == ENOTDIR ? CFolderResult::Refused : CFolderResult::Failed;
    }
    struct stat info {};
    if (::fstatat(folder.Value, Filename.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? CFolderResult::Done : CFolderResult::Failed;
    // A folder where the scan saw a file is not the file the decision meant.
    if (S_ISDIR(info.st_mode)) return CFolderResult::Failed;
    if (::unlinkat(folder.Value, Filename.c_str(), 0) == 0 || errno == ENOENT)
        return CFolderResult::Done;
    return CFolderResult::Failed;
}

bool CProjectFolders::HoldsFiles(int Folder) {
    DIR* dir = ::fdopendir(::dup(Folder));
    if (dir == nullptr) return true;  // what cannot be read is kept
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

void CProjectFolders::RemoveEmptied(const std::string& Foldername) {
    std::vector<std::string> parts;
    if (!CScanName::Split(Foldername, parts)) return;
    for (std::size_t count = parts.size(); count > 0; --count) {
        CFd parent(OpenFolder(parts, count - 1, false));
        if (parent.Value < 0) return;
        const char* name = parts[count - 1].c_str();
        CFd folder(::openat(parent.Value, name, FolderFlags));
        if (folder.Value < 0 || HoldsFiles(folder.Value)) return;
        if (!CFileNeu::RemoveEntryAt(parent.Value, name)) return;
    }
}

long long CProjectFolders::FileSize(const std::string& Foldername, const std::string& Filename) {
    CProjectFile file;
    if (file.Look(RootPath, Foldername, Filename) != CProjectFile::CFound::File) return 0;
    return static_cast<long long>(file.Status().st_size);
}
