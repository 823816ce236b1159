/*
 * Inspects, creates and deletes entries below a project root through folder descriptors and the
 * *at system calls. MakeFolder, DeleteFile and RemoveEmptied split the folder name into parts,
 * open the folder they need with OpenFolder and act on one name relative to that descriptor; Look
 * leaves the walk to CProjectFile and translates its finding. Obstacle is asked afterwards, when a
 * walk ended at something that is not a folder. errno carries the reason from one step to the
 * next, so it has to be read or saved before another system call.
 */
#include "Common/Client/CProjectFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Common/Client/CProjectFile.h"
#include "Common/Client/CScanName.h"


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
    // A copy would close the same descriptor a second time, by then perhaps reused for another
    // file.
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
    // The callback makes one folder below Parent, which is already open. A failed change of owner
    // does not undo it: the folder stays and counts as made.
    return CProjectFile::OpenFolder(RootPath, Parts, Count, [this](int Parent, const char* Name) {
        if (::mkdirat(Parent, Name, NewFolderMode) != 0) return false;
        // Only a folder made here changes hands, and never through a link.
        [[maybe_unused]] const int owned =
            ::fchownat(Parent, Name, UserID, GroupID, AT_SYMLINK_NOFOLLOW);
        return true;
    });
}

// Repeats the walk one level deeper each time and examines the next part without following it.
// With parts a, b, c and a regular file at b, i = 0 finds a folder, i = 1 opens a, finds the file
// and returns FileOnTheWay. If every part is a folder by now, the answer is Other.
CLocalEntry::Kind CProjectFolders::Obstacle(const std::vector<std::string>& Parts) {
    for (std::size_t i = 0; i < Parts.size(); ++i) {
        CFd parent(OpenFolder(Parts, i, false));
        struct stat info {};
        if (parent.Value < 0 ||
            ::fstatat(parent.Value, Parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return CLocalEntry::Kind::Other;
        if (S_ISREG(info.st_mode)) return CLocalEntry::Kind::FileOnTheWay;
        if (!S_ISDIR(info.st_mode)) return CLocalEntry::Kind::Other;
    }
    return CLocalEntry::Kind::Other;
}

CLocalEntry CProjectFolders::Look(const std::string& Foldername, const std::string& Filename) {
    CLocalEntry entry;
    CProjectFile file;
    switch (file.Look(RootPath, Foldername, Filename)) {
        case CProjectFile::CFound::Absent:
            entry.What = CLocalEntry::Kind::Absent;
            break;
        case CProjectFile::CFound::File:
            entry.What = CLocalEntry::Kind::File;
            entry.Time = static_cast<std::int64_t>(file.Status().st_mtime);
            entry.Size = static_cast<long long>(file.Status().st_size);
            break;
        case CProjectFile::CFound::Other: {
            std::vector<std::string> parts;
            CScanName::Split(Foldername, parts);
            // With error 0 the mode of the entry itself decides. ENOTDIR comes from the way down
            // instead, and Obstacle then tells a regular file there from a link or special file.
            if (file.Error() == 0 && S_ISDIR(file.Status().st_mode))
                entry.What = CLocalEntry::Kind::Folder;
            else if (file.Error() == ENOTDIR)
                entry.What = Obstacle(parts);
            else
                entry.What = CLocalEntry::Kind::Other;
            break;
        }
        case CProjectFile::CFound::Refused:
            entry.What = CLocalEntry::Kind::Other;
            break;
    }
    return entry;
}

CFolderResult CProjectFolders::MakeFolder(const std::string& Foldername) {
    std::vector<std::string> parts;
    if (!CScanName::Split(Foldername, parts)) return CFolderResult::Refused;
    CFd folder(OpenFolder(parts, parts.size(), true));
    if (folder.Value >= 0) return CFolderResult::Done;
    // Only these two errors mean that something stands on the way; others, such as a missing
    // permission or a full disc, are plain failures.
    if (errno != ELOOP && errno != ENOTDIR) return CFolderResult::Failed;
    // Obstacle makes system calls of its own that can overwrite errno, so the error of the failed
    // walk is put back for the caller.
    const int error = errno;
    const CLocalEntry::Kind obstacle = Obstacle(parts);
    errno = error;
    return obstacle == CLocalEntry::Kind::FileOnTheWay ? CFolderResult::FileInTheWay
                                                       : CFolderResult::Standing;
}

CFolderResult CProjectFolders::DeleteFile(const std::string& Foldername,
                                          const std::string& Filename, std::int64_t Seconds) {
    std::vector<std::string> parts;
    if (!CScanName::Split(Foldername, parts) || !CScanName::IsSafeFileName(Filename))
        return CFolderResult::Refused;
    CFd folder(OpenFolder(parts, parts.size(), false));
    // Without its folder the file is gone too, which is what the deletion wanted.
    if (folder.Value < 0) return errno == ENOENT ? CFolderResult::Done : CFolderResult::Changed;
    struct stat info {};
    if (::fstatat(folder.Value, Filename.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? CFolderResult::Done : CFolderResult::Failed;
    // Saved again, or replaced, since the scan: not the file the decision
    // meant.
    if (!S_ISREG(info.st_mode) || static_cast<std::int64_t>(info.st_mtime) != Seconds)
        return CFolderResult::Changed;
    // ENOENT here means that the file vanished after the check above, so the goal is reached all
    // the same.
    if (::unlinkat(folder.Value, Filename.c_str(), 0) == 0 || errno == ENOENT)
        return CFolderResult::Done;
    return CFolderResult::Failed;
}

// A subfolder, or a regular file the scan would list by its name.
bool CProjectFolders::HoldsSynchronised(int Folder) {
    // closedir also closes the descriptor under the stream; the duplicate leaves the caller's own
    // descriptor for its CFd to close.
    DIR* dir = ::fdopendir(::dup(Folder));
    if (dir == nullptr) return true;  // what cannot be read counts as holding files
    bool holds = false;
    while (!holds) {
        // readdir returns null both at the end and on an error, and only an errno cleared
        // beforehand tells them apart. An error counts as holding files.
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
            // An entry that vanished since readdir does not count; one that cannot be examined for
            // another reason does, which also ends the loop.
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
    if (!CScanName::Split(Foldername, parts)) return;
    // Goes from the deepest folder upwards, because a parent can only become empty after its child
    // is gone. For "a\b\c" it removes c from a\b, then b from a, then a from the root; count never
    // reaches 0, so the root is only ever opened as a parent.
    for (std::size_t count = parts.size(); count > 0; --count) {
        CFd parent(OpenFolder(parts, count - 1, false));
        if (parent.Value < 0) return;
        const char* name = parts[count - 1].c_str();
        // Only an empty folder can be removed this way: whatever it holds,
        // down to an empty subfolder, keeps it.
        if (::unlinkat(parent.Value, name, AT_REMOVEDIR) == 0) continue;
        // Systems may report a folder that is not empty with either code. Any other error ends the
        // walk with Kept empty.
        if (errno != ENOTEMPTY && errno != EEXIST) return;
        CFd folder(::openat(parent.Value, name, FolderFlags));
        if (folder.Value >= 0 && !HoldsSynchronised(folder.Value)) {
            // Joins the first count parts again: with a, b, c and count 2, Kept becomes "a\b".
            Kept = parts[0];
            for (std::size_t i = 1; i < count; ++i) Kept += "\\" + parts[i];
        }
        return;
    }
}
