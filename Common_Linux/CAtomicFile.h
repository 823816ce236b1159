// Replaces a file so that readers only ever see the old content or the whole
// new content: the data goes into a temporary file created exclusively in
// the target's folder, is flushed to disc and then renamed over the target.
// If anything fails, or the object is destroyed before Commit, the target
// stays as it was and the temporary file is removed.
//
// A process killed in the middle cannot remove its temporary file; the name
// carries the process id (".<target name>.part-<pid>-<random>"), so that the
// next start can tell its own kind of leftovers, and whether their writer
// is gone, from anything else (RemoveLeftovers).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class CAtomicFile {
public:
    explicit CAtomicFile(std::string targetPath);  // UTF-8 path
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file (O_EXCL, never through a symbolic link)
    // with the given permission bits.
    bool Open(mode_t mode);
    bool Write(const void* data, std::size_t size);
    int Descriptor() const { return Fd; }
    // Flushes, closes and renames the temporary file over the target.
    bool Commit();
    void Abort();

    // Writes all Size bytes to Fd, retrying after interruptions and short
    // writes; false when the file takes no more.
    static bool WriteAll(int Fd, const void* Data, std::size_t Size);
    // The permission bits of an existing file, or fallback when there is none.
    static mode_t ExistingMode(const std::string& path, mode_t fallback);
    // Open + Write + Commit in one call.
    static bool WriteWhole(const std::string& targetPath, const std::string& bytes, mode_t mode);
    // A fresh, exclusively created file in folder whose name starts with
    // prefix; returns its descriptor (or -1) and stores its path in path.
    static int CreateUnique(const std::string& folder, const std::string& prefix, mode_t mode,
                            std::string& path);

    // Removes the temporary files of this class in folder whose writing
    // process no longer exists: regular files of this user, named by the
    // scheme above. Files of live processes (another program sharing the
    // folder) and everything else stay. Returns how many were removed.
    static int RemoveLeftovers(const std::string& folder);

private:
    std::string Target;
    std::string TempName;
    int Fd = -1;
};
