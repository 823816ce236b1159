/*
 * Copies files and builds the texts that explain a failed file step. Copy opens and checks the
 * source first, then writes through CAtomicFile, whose Commit puts the finished copy in place. The
 * other functions turn a path and a system error into one line for the owner.
 */
#include "Linux/Setup/CSetupFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common/XML/CXML.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

// Compares device and inode, not names, so a hard link or a symbolic link to the source is
// recognised. A target that does not exist is simply not the same file.
bool SameFile(const struct stat& A, const std::string& Path) {
    struct stat b {};
    return ::stat(Path.c_str(), &b) == 0 && A.st_dev == b.st_dev && A.st_ino == b.st_ino;
}

// A read may return less than a full piece, so only a return of 0 ends the copy; a read
// interrupted by a signal is repeated.
bool CopyBytes(int In, CAtomicFile& Out) {
    char piece[65536];
    for (;;) {
        const ssize_t got = ::read(In, piece, sizeof piece);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !Out.Write(piece, static_cast<std::size_t>(got))) return false;
    }
}

}  // namespace

CSetupFiles::CopyResult CSetupFiles::Copy(const std::string& Source, const std::string& Target,
                                          mode_t Mode, bool FollowLink, std::string& Reason) {
    const int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
    if (in < 0) {
        Reason = CSetupFiles::Reason(Absolute(Source), errno);
        return CopyResult::Failed;
    }
    struct stat st {};
    CopyResult result = CopyResult::Failed;
    // Checked on the open descriptor, so the file tested is the very one that is read, even if the
    // name is changed meanwhile.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        Reason = Absolute(Source) + ": not a regular file";
    } else if (SameFile(st, Target)) {
        result = CopyResult::SameFile;
    } else {
        CAtomicFile out(Target);
        // SameFile has just left ENOENT behind if the target is new; without the reset, that old
        // error could be reported for a failure that sets none.
        errno = 0;
        if (!out.Open(Mode)) Reason = CSetupFiles::Reason(Absolute(Target), errno);
        else if (!CopyBytes(in, out)) Reason = CSetupFiles::Reason(Absolute(Target), errno);
        else if (!out.Commit()) Reason = CSetupFiles::Reason(Absolute(Target), errno);
        else result = CopyResult::Copied;
    }
    ::close(in);
    return result;
}

std::string CSetupFiles::OpenFailure(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

std::string CSetupFiles::LoadFailure(const std::string& Path, const CXML& Xml) {
    // Opens the file again to tell the cases apart: if that works, the parser's error is the
    // reason.
    std::string reason = OpenFailure(Path);
    if (reason.empty()) reason = "not well-formed XML (" + Xml.LoadError().ToUtf8() + ")";
    return Absolute(Path) + ": " + reason;
}

std::string CSetupFiles::Absolute(const std::string& Path) {
    if (Path.empty() || Path[0] == '/') return Path;
    char folder[4096];
    if (!::getcwd(folder, sizeof folder)) return Path;
    return std::string(folder) + "/" + Path;
}

std::string CSetupFiles::ShellQuoted(const std::string& Text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (char c : Text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string CSetupFiles::Reason(const std::string& Path, int Error) {
    std::string text = Path + ": " + (Error ? std::strerror(Error) : "failed");
    if ((Error == EACCES || Error == EPERM) && ::geteuid() != 0)
        text += " - this needs root: run the command again with sudo";
    return text;
}
