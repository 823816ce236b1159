/*
 * Reads and writes one open file through a stream, and offers path operations that need no open
 * file. CString names bound for the system pass through Convert, which produces UTF-8 with forward
 * slashes in a fixed-size buffer. The open file's name stays in m_Filename until Close, while the
 * path operations put theirs in m_Pfadname, so they leave the open file alone but overwrite each
 * other's path. Copies are written through CAtomicFile, and folders are emptied through directory
 * descriptors.
 */
#include "Common_Linux/CFileNeu.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common_Linux/CAtomicFile.h"

namespace {

constexpr std::size_t ReadPiece = 4096;
constexpr std::size_t CopyPiece = 65536;

// Tests by opening, so a readable directory passes too, and a file this process may not read
// counts as absent.
bool CanRead(const char* path) {
    // O_NONBLOCK keeps a FIFO at this name from stalling the probe.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0666 narrowed by the process's file-creation mask. The mask is read, not
// set and restored, because other threads may be creating files meanwhile.
mode_t DefaultFileMode() {
    // Stands when the status file has no such line. From "Umask:\t0022" the code skips six
    // characters and reads octal 022, and 0666 without those bits is 0644.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask & 0777;
}

bool CopyBytes(int in, CAtomicFile& out) {
    std::vector<char> buffer(CopyPiece);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!out.Write(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

bool RemoveEntry(int parent, const char* name);

// Empties the directory open at fd (and closes fd).
bool RemoveContents(int fd) {
    // On success the stream owns fd and closedir closes it; only when this call fails must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is reset on every round because removing the previous entry may have left a value in
        // it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ok = RemoveEntry(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
    return ok;
}

// Removes name inside the directory parent, descending through descriptors
// so that a directory swapped for a symbolic link mid-walk is never followed.
bool RemoveEntry(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        // These two errors mean that the name is a file or a symbolic link, and the entry itself
        // is unlinked, not what a link points to. ENOENT counts as success here and below, since
        // the entry is gone either way.
        if (errno != ENOTDIR && errno != ELOOP) return false;
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    // AT_REMOVEDIR takes only an empty directory, so the contents have to go first.
    if (!RemoveContents(fd)) return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

CFileNeu::CFileNeu() {
    m_Pfadname[0] = '\0';
    m_Filename[0] = '\0';
}

CFileNeu::~CFileNeu() { Close(); }

bool CFileNeu::FilePath(const CString& path, std::string& out) {
    out = path.ToUtf8();
    // Converting back must give the same text. A name that changes on the way is refused, as it
    // would otherwise address a different file.
    if (CString::FromUtf8(out) != path) {
        out.clear();
        return false;
    }
    // "logs\a.txt" becomes "logs/a.txt"; a backslash therefore always separates folders and cannot
    // be part of a name.
    std::replace(out.begin(), out.end(), '\\', '/');
    return true;
}

bool CFileNeu::Convert(const CString& path, char (&out)[MaxPath]) {
    std::string bytes;
    out[0] = '\0';
    // Equal size is refused as well, because the closing zero needs one byte. On failure out stays
    // the empty text.
    if (!FilePath(path, bytes) || bytes.size() >= sizeof out) return false;
    bytes.copy(out, bytes.size());
    out[bytes.size()] = '\0';
    return true;
}

// --- The open file ---------------------------------------------------------

bool CFileNeu::Open(const CString& FileName, unsigned int Flags) {
    Close();
    if (!Convert(FileName, m_Filename)) return false;
    std::ios::openmode mode{};
    // modeReadWrite is 3 and so meets this test and the next, giving in|out, which keeps the
    // content and needs an existing file. modeWrite alone gives out, which empties or creates it.
    if (Flags & CFile::modeRead) mode |= std::ios::in;
    if (Flags & CFile::modeWrite) mode |= std::ios::out;
    if (Flags & CFile::modeNoTruncate) mode |= std::ios::app;
    if (Flags & CFile::modeTruncate) mode |= std::ios::trunc;
    if (Flags & CFile::typeBinary) mode |= std::ios::binary;
    File.open(m_Filename, mode);
    if (File.is_open()) return true;
    // A failed open leaves an error flag on the stream, and a name kept here would make GetLength
    // measure a file that is not open.
    File.clear();
    m_Filename[0] = '\0';
    return false;
}

bool CFileNeu::Close() {
    bool ok = true;
    if (File.is_open()) {
        ok = !File.bad();  // a failed write; end of file on reading is no fault
        // Older flags, such as end of file, are dropped so that fail() below reports on the close
        // alone, which still writes out buffered data.
        File.clear();
        File.close();
        ok = ok && !File.fail();
    }
    File.clear();
    if (FileUTF8.is_open()) FileUTF8.close();
    FileUTF8.clear();
    m_Filename[0] = '\0';
    return ok;
}

unsigned int CFileNeu::Read(char* Buffer, unsigned long Laenge) {
    if (!File.is_open()) return 0;
    File.read(Buffer, static_cast<std::streamsize>(Laenge));
    return static_cast<unsigned int>(File.gcount());
}

// Collects the text from the current position onwards, not from the start of the file; the extra
// byte in piece holds the closing zero when a full 4096 bytes arrive.
CString CFileNeu::Read() {
    CString text;
    char piece[ReadPiece + 1];
    for (;;) {
        const unsigned int n = Read(piece, ReadPiece);
        if (n == 0) break;
        piece[n] = '\0';
        CString part;
        part = piece;
        text += part;
    }
    return text;
}

bool CFileNeu::Write(const char* Buffer, long Laenge) {
    if (!File.is_open() || Laenge < 0) return false;
    File.write(Buffer, static_cast<std::streamsize>(Laenge));
    // True means that the stream took the bytes. They may still be buffered, so a full disc can
    // show up as late as Close, whose result matters after writing.
    return File.good();
}

bool CFileNeu::Write(const CString& Inhalt) {
    const char* bytes = Inhalt.toChar();
    return Write(bytes, static_cast<long>(std::strlen(bytes)));
}

bool CFileNeu::Writeln(const CString& Inhalt) {
    CString line = Inhalt;
    line += '\n';
    return Write(line);
}

void CFileNeu::SetBegin() {
    // Reading to the end leaves a fail flag set, and seekg does nothing while it is.
    File.clear();
    File.seekg(0, std::ios::beg);
}

void CFileNeu::SetEnd() {
    File.clear();
    File.seekg(0, std::ios::end);
}

// Searches line by line from the start, so a text containing a line break is never found. The
// earlier position is lost: after a hit the stream stands behind the matching line, otherwise at
// the end.
bool CFileNeu::FindInTextfile(const CString& Text) {
    if (!File.is_open()) return false;
    const std::string wanted = Text.toChar();
    SetBegin();
    std::string line;
    bool found = false;
    while (!found && std::getline(File, line)) found = line.find(wanted) != std::string::npos;
    File.clear();
    return found;
}

long long CFileNeu::GetLength() {
    if (m_Filename[0] == '\0') return 0;
    File.flush();  // count what was written so far
    struct stat st {};
    return ::stat(m_Filename, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// --- Paths -------------------------------------------------------------------

bool CFileNeu::Existiert(const CString& FileName) {
    return Convert(FileName, m_Pfadname) && CanRead(m_Pfadname);
}

bool CFileNeu::PfadExistiert(const CString& PfadName) {
    if (!Convert(PfadName, m_Pfadname)) return false;
    DIR* dir = ::opendir(m_Pfadname);
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

long long CFileNeu::GetLength(const CString& Dateiname) {
    struct stat st {};
    if (!Convert(Dateiname, m_Pfadname) || ::stat(m_Pfadname, &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

void CFileNeu::CreateDirectory(const CString& Name) {
    if (Convert(Name, m_Pfadname)) ::mkdir(m_Pfadname, 0770);
}

bool CFileNeu::EnsurePath(const CString& PfadName, uid_t UserID, gid_t GroupID) {
    if (!Convert(PfadName, m_Pfadname)) return false;
    const std::string path = m_Pfadname;
    if (IsDirectory(path)) return true;
    std::size_t slash = path.find('/');
    for (;;) {
        // For "/data/a/b" the slashes at 0, 5 and 7 give the candidates "/data", "/data/a" and
        // "/data/a/b" in turn, each parent before its child; npos makes substr take the whole
        // path.
        const std::size_t next = slash == std::string::npos ? slash : path.find('/', slash + 1);
        const std::string candidate = path.substr(0, next);
        // Only a directory made here changes hands; lchown never follows a
        // link planted at the name in the meantime.
        if (!candidate.empty() && !IsDirectory(candidate) && ::mkdir(candidate.c_str(), 0770) == 0) {
            [[maybe_unused]] const int owned = ::lchown(candidate.c_str(), UserID, GroupID);
        }
        if (next == std::string::npos) break;
        slash = next;
    }
    // The outcome is judged by what exists now, so a folder that another process made in the
    // meantime counts as success.
    return IsDirectory(path);
}

CString CFileNeu::FolderLevelUp(const CString& Pfadname) {
    std::wstring path = Pfadname.toString();
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    const std::size_t slash = path.rfind(L'/');
    // "/data/logs" gives "/data", while "/data" has its only slash at 0 and gives the empty text.
    // "/data/logs/" loses just its closing slash.
    if (slash == std::wstring::npos || slash < 2) return CString();
    return CString(path.substr(0, slash));
}

bool CFileNeu::CopyInto(const char* source, const char* target, bool overwrite, int OpenFlags,
                        mode_t Mode) {
    struct stat st {};
    // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as an
    // existing target.
    if (!overwrite && ::lstat(target, &st) == 0) return false;
    const int in = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | OpenFlags);
    if (in < 0) return false;
    // The check uses the open descriptor, so the file tested is the one copied. Directories,
    // devices and FIFOs are refused before a temporary file is created.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        CAtomicFile out(target);
        ok = out.Open(Mode) && CopyBytes(in, out) && out.Commit();
    }
    ::close(in);
    return ok;
}

bool CFileNeu::CopyFile(const CString& Source, const CString& Target, bool Overwrite) {
    // The second path needs a buffer of its own because m_Pfadname already holds the source.
    char target[MaxPath];
    return Convert(Source, m_Pfadname) && Convert(Target, target) &&
           CopyInto(m_Pfadname, target, Overwrite, 0, DefaultFileMode());
}

// O_NOFOLLOW makes the copy fail when the source's last name is a symbolic link, and the target
// gets exactly Mode instead of the default bits.
bool CFileNeu::CopyOwnFile(const CString& Source, const CString& Target, mode_t Mode) {
    char target[MaxPath];
    return Convert(Source, m_Pfadname) && Convert(Target, target) &&
           CopyInto(m_Pfadname, target, true, O_NOFOLLOW, Mode);
}

bool CFileNeu::Copy(const CString& Source, const CString& Target, bool Overwrite) {
    return CopyFile(Source, Target, Overwrite);
}

bool CFileNeu::Move(const CString& Source, const CString& Target) {
    char target[MaxPath];
    if (!Convert(Source, m_Pfadname) || !Convert(Target, target)) return false;
    // A regular file on the same file system is renamed: atomic, nothing to
    // copy. It takes the permissions a copy would get, so both ways agree.
    const int fd = ::open(m_Pfadname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd, DefaultFileMode());
        const bool renamed = ::rename(m_Pfadname, target) == 0;
        // Saved at once, since the calls that follow may overwrite errno. When the rename fails
        // the source stays in place and gets its old permission bits back.
        const int error = errno;
        if (!renamed) ::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        if (renamed) return true;
        if (error != EXDEV) return false;
    } else if (fd >= 0) {
        ::close(fd);
    }
    // Reached when the rename would cross file systems, or when the source could not be opened as
    // a regular file. For a symbolic link this copies the content it leads to and then unlinks the
    // link. The source is unlinked only after the copy is committed.
    if (!CopyInto(m_Pfadname, target, true, 0, DefaultFileMode())) return false;
    ::unlink(m_Pfadname);
    return true;
}

// Unlike Move, this keeps the permission bits and fails across file systems instead of copying.
bool CFileNeu::Rename(const CString& old_filename, const CString& new_filename) {
    char target[MaxPath];
    return Convert(old_filename, m_Pfadname) && Convert(new_filename, target) &&
           ::rename(m_Pfadname, target) == 0;
}

bool CFileNeu::Remove(const CString& FileName) {
    if (!Convert(FileName, m_Pfadname)) return false;
    if (!CanRead(m_Pfadname)) return true;
    return ::remove(m_Pfadname) == 0;
}

bool CFileNeu::RemoveEntryAt(int Parent, const char* Name) { return RemoveEntry(Parent, Name); }

int CFileNeu::RemoveDirectoryRecursive(const CString& PfadName) {
    if (!Convert(PfadName, m_Pfadname)) return 0;
    // AT_FDCWD resolves a relative path from the current directory. A plain file at this name is
    // removed too, and a missing one also gives 1.
    return RemoveEntry(AT_FDCWD, m_Pfadname) ? 1 : 0;
}

bool CFileNeu::SetFileTime(const CString& FileName, _FILETIME Time) {
    if (!Convert(FileName, m_Pfadname)) return false;
    const time_t seconds = static_cast<time_t>(FileTimes::ToUnixSeconds(Time));
    // Sets access and modification time alike, in whole seconds; any fraction is dropped.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, m_Pfadname, times, 0) == 0;
}
