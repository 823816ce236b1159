// Opens what stands at a scan name inside a project folder. The walk goes
// from the project root one component at a time (openat of each folder
// with O_DIRECTORY|O_NOFOLLOW; the file itself with
// O_NOFOLLOW|O_NONBLOCK|O_NOCTTY, then fstat), so a folder swapped for a
// symbolic link never leads outside the project and a named pipe, socket
// or device in a file's place never blocks the caller. The root is the
// owner's configuration and is opened as it stands.
//
// What the walk finds:
//   Absent  - a component below the root does not exist (ENOENT): nothing
//             stands at the path. Nothing else ever counts as absent.
//   File    - a regular file stands there: Status() holds its status; after
//             Open, Fd() is open for reading.
//   Other   - something stands there that is not a regular file reached
//             through folders: a link or a file where a folder should be
//             (ELOOP, ENOTDIR), a folder, pipe, socket or device where the
//             file should be, an entry that exists but cannot be opened
//             (EACCES, EIO, ...) or a root that cannot be opened (even when
//             it is missing: an unmounted root says nothing about its
//             files). Error() keeps errno, 0 when the entry itself is of
//             another kind.
//   Refused - the name is not safe (CScanName); nothing was touched.
//
//   CProjectFile source;
//   if (source.Open(root, "Docs\\2024", "plan.txt") == CProjectFile::CFound::File)
//       Pack(source.Fd(), ...);
//
// An object holds at most one descriptor and closes it. Nothing is logged.
// One object per thread; the static OpenFolder may run on any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CProjectFile {
public:
    enum class CFound { Absent, File, Other, Refused };

    // Asked where a folder of the way is missing: makes Name inside Parent
    // (true) or leaves it missing (false, errno set).
    using MakeFolder = std::function<bool(int Parent, const char* Name)>;

    // The folder of the first Count components of Parts, opened from Root
    // (a UTF-8 path) one component at a time, never through a link: its
    // descriptor, or -1 with errno (ENOENT where nothing stands, ELOOP or
    // ENOTDIR where a link or a file does). Make, when given, is asked for
    // every missing folder.
    static int OpenFolder(const std::string& Root, const std::vector<std::string>& Parts,
                          std::size_t Count, const MakeFolder& Make = nullptr);

    CProjectFile() = default;
    ~CProjectFile() { Close(); }
    CProjectFile(const CProjectFile&) = delete;
    CProjectFile& operator=(const CProjectFile&) = delete;

    // Opens Foldername\Filename below Root for reading.
    CFound Open(const std::string& Root, const std::string& Foldername,
                const std::string& Filename);
    // What stands at Foldername\Filename, from its status (never through a
    // link), without opening the entry itself.
    CFound Look(const std::string& Root, const std::string& Foldername,
                const std::string& Filename);

    int Fd() const { return Descriptor; }
    // The descriptor becomes the caller's (-1 when none is open).
    int Release();
    const struct stat& Status() const { return Info; }
    int Error() const { return LastError; }

private:
    // The folder of the file, or -1 with the result for the caller in Found.
    int Walk(const std::string& Root, const std::string& Foldername,
             const std::string& Filename, CFound& Found);
    CFound Fail(int Error);
    void Close();

    int Descriptor = -1;
    struct stat Info {};
    int LastError = 0;
};
