/*
 * Makes a folder path exist, takes it over for the running user and clears it out, and creates
 * files exclusively. Prepare opens the folder once and does the owner check, the mode change and
 * the emptying on that one descriptor, so all three act on the same directory even if the path is
 * renamed meanwhile. EmptyAt recurses by descriptor too, for Prepare and Empty alike.
 */
#include "Common_Linux/CTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t PrivateMode = 0700;
constexpr mode_t ParentMode = 0755;

std::string Reason(const std::string& Path, const char* What, int Error) {
    return "temporary folder '" + Path + "': " + What + (Error ? ": " : "") +
           (Error ? std::strerror(Error) : "");
}

// Every missing folder of Path, the last one private.
bool CreateChain(const std::string& Path) {
    // The search starts at 1 to pass over the root slash: "/a/b/c" makes "/a" and "/a/b" here and
    // "/a/b/c" below.
    for (std::size_t slash = Path.find('/', 1); slash != std::string::npos;
         slash = Path.find('/', slash + 1)) {
        if (::mkdir(Path.substr(0, slash).c_str(), ParentMode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST may also mean a file or a link; the open in Prepare refuses those.
    return ::mkdir(Path.c_str(), PrivateMode) == 0 || errno == EEXIST;
}

}  // namespace

bool CTempFolder::Prepare(const std::string& Path, std::string& Error) {
    if (Path.empty() || Path[0] != '/') {
        Error = Reason(Path, "needs an absolute path", 0);
        return false;
    }
    if (!CreateChain(Path)) {
        Error = Reason(Path, "cannot be created", errno);
        return false;
    }
    const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Error = Reason(Path, "is not a directory of its own", errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_uid != ::geteuid()) {
        Error = Reason(Path, "belongs to another user", 0);
        ok = false;
    } else if (ok && ::fchmod(fd, PrivateMode) != 0) {
        Error = Reason(Path, "cannot be made private", errno);
        ok = false;
    } else if (ok && !EmptyAt(fd)) {
        Error = Reason(Path, "cannot be emptied", errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool CTempFolder::Empty(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = EmptyAt(fd);
    ::close(fd);
    return emptied;
}

// Takes ownership of nothing: Folder stays open for the caller.
bool CTempFolder::EmptyAt(int Folder) {
    // closedir closes the descriptor it was given, and Folder must outlive it, so the listing runs
    // on a duplicate.
    const int listing = ::dup(Folder);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        // Removes files and links; a directory fails here and goes on to openat.
        if (::unlinkat(Folder, name, 0) == 0) continue;
        const int sub = ::openat(Folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ok = false;
            continue;
        }
        // The call stands before ok so that it runs even after an earlier failure.
        ok = EmptyAt(sub) && ok;
        ::close(sub);
        ok = ::unlinkat(Folder, name, AT_REMOVEDIR) == 0 && ok;
    }
    ::closedir(dir);
    return ok;
}

int CTempFolder::CreateFile(const std::string& Path) {
    ::unlink(Path.c_str());
    // O_EXCL makes this fail if the name appeared again after the unlink, rather than open what is
    // there.
    return ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
