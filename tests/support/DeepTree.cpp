/*
 * Builds and removes a chain of folders named d by working relative to open descriptors, so that
 * the depth is not bound by the path length limit. The constructor walks down, holding one level
 * open at a time, and puts a file at the bottom. The destructor works from the top, so it needs
 * neither recursion nor a way back up.
 */
#include "support/DeepTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* Level = "d";
constexpr const char* Lifted = ".deep-lifted";

// Removes every entry of the folder at Fd except its subfolder "d".
void RemoveFilesIn(int Fd) {
    // closedir closes the descriptor the listing was opened on, so it runs on a duplicate and Fd
    // stays open for unlinkat and the caller.
    const int listing = ::dup(Fd);
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
            std::strcmp(name, Level) != 0)
            ::unlinkat(Fd, name, 0);
    }
    ::closedir(folder);
}

}  // namespace

DeepTree::DeepTree(const std::string& ParentFolder, int Levels, const std::string& BottomFile,
                   time_t Seconds)
    : Parent(ParentFolder), Depth(Levels) {
    int fd = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A level that cannot be made, also because d already exists, sets fd to -1 and ends the loop
    // with Made still false.
    for (int i = 0; fd >= 0 && i < Depth; ++i) {
        const int next = ::mkdirat(fd, Level, 0755) == 0
                             ? ::openat(fd, Level, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return;
    const int file = ::openat(fd, BottomFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const timespec times[2] = {{Seconds, 0}, {Seconds, 0}};
    Made = file >= 0 && ::write(file, "x", 1) == 1 && ::futimens(file, times) == 0;
    if (file >= 0) ::close(file);
    ::close(fd);
}

// One level at a time from the top: the second level is lifted beside the
// first, the emptied first level removed, the lifted one takes its name.
DeepTree::~DeepTree() {
    const int parent = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    // With Depth 3, rounds 0 and 1 each lift a level; round 2 finds none to lift, removes the last
    // folder and leaves.
    for (int i = 0; i <= Depth; ++i) {
        const int top = ::openat(parent, Level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (top < 0) break;
        RemoveFilesIn(top);
        const bool lifted = ::renameat(top, Level, parent, Lifted) == 0;
        ::close(top);
        if (::unlinkat(parent, Level, AT_REMOVEDIR) != 0 || !lifted) break;
        ::renameat(parent, Lifted, parent, Level);
    }
    ::close(parent);
}

std::string DeepTree::Foldername() const {
    std::string name;
    for (int i = 0; i < Depth; ++i) name += i == 0 ? "d" : "\\d";
    return name;
}

std::string DeepTree::HashedFoldername() const {
    std::string name = Foldername();
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}
