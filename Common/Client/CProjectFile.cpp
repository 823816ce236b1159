/*
 * Turns a project root, a folder name and a file name into an open descriptor or a status, holding
 * the folders on the way open one after another. Open and Look both begin with Walk, which resets
 * the object, checks the names and hands back the descriptor of the file's folder; the last
 * component is then opened or just examined relative to it. errno is saved before each folder is
 * closed, because Fail tells absent from other by it.
 */
#include "Common/Client/CProjectFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Common/Client/CScanName.h"

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int FileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int OpenRoot(const std::string& Root) {
    return ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// From the open folder Folder (taken over) down the first Count parts.
int WalkDown(int Folder, const std::vector<std::string>& Parts, std::size_t Count,
             const CProjectFile::MakeFolder& Make) {
    // A Folder of -1 skips the loop and comes back with errno untouched; a Count of 0 returns
    // Folder itself. Each step closes the parent, also when the child failed to open.
    int folder = Folder;
    for (std::size_t i = 0; i < Count && i < Parts.size() && folder >= 0; ++i) {
        const char* name = Parts[i].c_str();
        int next = ::openat(folder, name, FolderFlags);
        // A folder just made is opened with the same flags, so a link put in its place meanwhile
        // is still not followed.
        if (next < 0 && errno == ENOENT && Make && Make(folder, name))
            next = ::openat(folder, name, FolderFlags);
        const int error = errno;
        ::close(folder);
        folder = next;
        errno = error;
    }
    return folder;
}

}  // namespace

int CProjectFile::OpenFolder(const std::string& Root, const std::vector<std::string>& Parts,
                             std::size_t Count, const MakeFolder& Make) {
    return WalkDown(OpenRoot(Root), Parts, Count, Make);
}

int CProjectFile::Release() {
    const int fd = Descriptor;
    Descriptor = -1;
    return fd;
}

void CProjectFile::Close() {
    if (Descriptor >= 0) ::close(Descriptor);
    Descriptor = -1;
}

CProjectFile::CFound CProjectFile::Fail(int Error) {
    LastError = Error;
    return Error == ENOENT ? CFound::Absent : CFound::Other;
}

int CProjectFile::Walk(const std::string& Root, const std::string& Foldername,
                       const std::string& Filename, CFound& Found) {
    Close();
    Info = {};
    LastError = 0;
    std::vector<std::string> parts;
    // LastError stays 0 for a refused name.
    if (!CScanName::Split(Foldername, parts) || !CScanName::IsSafeFileName(Filename)) {
        Found = CFound::Refused;
        return -1;
    }
    // A root that cannot be opened, even a missing one, is no proof that
    // its files are gone.
    const int root = OpenRoot(Root);
    if (root < 0) {
        LastError = errno;
        Found = CFound::Other;
        return -1;
    }
    const int folder = WalkDown(root, parts, parts.size(), nullptr);
    if (folder < 0) Found = Fail(errno);
    return folder;
}

CProjectFile::CFound CProjectFile::Open(const std::string& Root, const std::string& Foldername,
                                        const std::string& Filename) {
    CFound found = CFound::Other;
    const int folder = Walk(Root, Foldername, Filename, found);
    if (folder < 0) return found;
    Descriptor = ::openat(folder, Filename.c_str(), FileFlags);
    const int error = errno;
    ::close(folder);
    if (Descriptor < 0) return Fail(error);
    if (::fstat(Descriptor, &Info) != 0) {
        const int failed = errno;
        Close();
        // The entry was opened, so it did exist: ENOENT from fstat becomes EIO, or Fail would
        // report the file as absent.
        return Fail(failed == ENOENT ? EIO : failed);
    }
    if (S_ISREG(Info.st_mode)) return CFound::File;
    Close();
    return CFound::Other;
}

CProjectFile::CFound CProjectFile::Look(const std::string& Root, const std::string& Foldername,
                                        const std::string& Filename) {
    CFound found = CFound::Other;
    const int folder = Walk(Root, Foldername, Filename, found);
    if (folder < 0) return found;
    // For a link this yields the status of the link itself, which is not a regular file and so
    // ends as Other with Error() 0.
    const bool there = ::fstatat(folder, Filename.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0;
    const int error = errno;
    ::close(folder);
    if (!there) return Fail(error);
    return S_ISREG(Info.st_mode) ? CFound::File : CFound::Other;
}
