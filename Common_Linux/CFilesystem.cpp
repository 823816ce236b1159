#include "Common_Linux/CFilesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common_Linux/CEscapedText.h"

namespace {

bool IsDotEntry(const char* Name) {
    return Name[0] == '.' && (Name[1] == '\0' || (Name[1] == '.' && Name[2] == '\0'));
}

unsigned char TypeFromMode(mode_t Mode) {
    if (S_ISDIR(Mode)) return DT_DIR;
    if (S_ISREG(Mode)) return DT_REG;
    return DT_UNKNOWN;  // links, devices, sockets and pipes are of no interest
}

void FillFindData(const struct stat& Status, _WIN32_FIND_DATA& Data) {
    const auto size = static_cast<unsigned long long>(Status.st_size);
    Data.ftLastWriteTime = FileTimes::FromUnixSeconds(Status.st_mtim.tv_sec);  // whole seconds
    Data.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    Data.nFileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
}

// "/a/b/*.*" or "\\a\\b\\*.*" -> "/a/b".
std::string FolderOfMask(const CString& FileMask) {
    std::wstring mask = FileMask.toString();
    for (wchar_t& c : mask) {
        if (c == L'\\') c = L'/';
    }
    const size_t wildcard = mask.find(L"/*.*");
    if (wildcard != std::wstring::npos) mask.resize(wildcard);
    return CString(std::move(mask)).ToUtf8();
}

}  // namespace

CFilesystem::~CFilesystem() { Close(); }

bool CFilesystem::StartSearch(const CString& FileMask) {
    Close();
    m_Pfadname = FolderOfMask(FileMask);
    const int fd = ::open(m_Pfadname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    return OpenListing(fd);
}

bool CFilesystem::StartSearch(const CFilesystem& Parent, const CString& Name) {
    Close();
    const std::string name = Name.ToUtf8();
    m_Pfadname = Parent.m_Pfadname + "/" + name;
    if (Parent.FolderFd < 0) return Fail(EBADF);
    const int fd =
        ::openat(Parent.FolderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    return OpenListing(fd);
}

// Keeps FolderFd for the relative look-ups and lists through a duplicate,
// which the listing closes when it ends.
bool CFilesystem::OpenListing(int Fd) {
    FolderFd = Fd;
    struct stat status {};
    if (::fstat(Fd, &status) != 0) return Fail(errno);
    Id = {status.st_dev, status.st_ino};
    const int listingFd = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0) return Fail(errno);
    Folder = ::fdopendir(listingFd);
    if (!Folder) {
        const int error = errno;
        ::close(listingFd);
        return Fail(error);
    }
    LastError = 0;
    return GetNextObject();
}

bool CFilesystem::EnterSubfolder(const CString& Name) { return EnterSubfolder(Name.ToUtf8()); }

bool CFilesystem::EnterSubfolder(const std::string& Name) {
    if (FolderFd < 0) return Fail(EBADF);
    const int fd =
        ::openat(FolderFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    if (Folder) ::closedir(Folder);  // a listing that was not read to its end
    Folder = nullptr;
    if (ParentFd >= 0) ::close(ParentFd);
    ParentFd = FolderFd;
    ParentId = Id;
    m_Pfadname += '/';
    m_Pfadname += Name;
    OpenListing(fd);  // a failed listing shows in GetLastError
    return true;
}

bool CFilesystem::LeaveSubfolder(const CFolderId* Grandparent) {
    if (Folder) ::closedir(Folder);
    Folder = nullptr;
    CurrentType = DT_UNKNOWN;
    if (ParentFd < 0) return Fail(EBADF);  // not below a folder of this walk
    ::close(FolderFd);
    FolderFd = ParentFd;
    Id = ParentId;
    ParentFd = -1;
    m_Pfadname.resize(m_Pfadname.rfind('/'));
    if (Grandparent == nullptr) return true;

    // ".." of a folder this walk went through; if the folder was moved
    // meanwhile, it leads elsewhere, which the identity shows.
    const int fd = ::openat(FolderFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno
                      : CFolderId{status.st_dev, status.st_ino} == *Grandparent ? 0
                                                                                 : ESTALE;
    if (error != 0) {
        ::close(fd);
        return Fail(error);
    }
    ParentFd = fd;
    ParentId = *Grandparent;
    return true;
}

bool CFilesystem::GetNextObject() {
    while (Folder) {
        if (ReadEntry()) return true;
    }
    return false;
}

// One readdir step: true when a reportable entry became current. At the
// end of the listing, or when it fails, the listing is closed.
bool CFilesystem::ReadEntry() {
    errno = 0;
    const dirent* entry = ::readdir(Folder);
    if (!entry) {
        const int error = errno;
        ::closedir(Folder);
        Folder = nullptr;
        CurrentType = DT_UNKNOWN;
        if (error != 0) Fail(error);
        return false;
    }
    if (IsDotEntry(entry->d_name)) return false;
    CurrentType = entry->d_type;
    if (CurrentType == DT_UNKNOWN && !ResolveUnknownType(entry->d_name)) return false;
    if (CurrentType != DT_DIR && CurrentType != DT_REG) CurrentType = DT_UNKNOWN;
    TakeName(entry->d_name);
    return true;
}

// Some file systems do not report entry types in the listing; ask the
// entry itself, without following links. False when it vanished or the
// listing has to fail.
bool CFilesystem::ResolveUnknownType(const char* Name) {
    struct stat status {};
    if (::fstatat(FolderFd, Name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        CurrentType = TypeFromMode(status.st_mode);
        return true;
    }
    const int error = errno;
    if (IsVanished(error)) return false;
    ::closedir(Folder);
    Folder = nullptr;
    return Fail(error);
}

// A name that is not valid UTF-8 has no text form: it is reported with its
// bytes only, so that the caller can name it. The bytes are checked here,
// without the locale; the text form waits until someone asks for it.
void CFilesystem::TakeName(const char* Bytes) {
    CurrentBytes.assign(Bytes);
    NameDecoded = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(CurrentBytes.data());
    const size_t length = CurrentBytes.size();
    size_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {  // ASCII, the common case
            ++i;
            continue;
        }
        const size_t n = CEscapedText::SequenceLength(bytes + i, length - i);
        if (n == 0) break;
        i += n;
    }
    NameIsText = i == length;
}

const CString& CFilesystem::GetCurrentName() const {
    if (!NameDecoded) {
        CurrentName = NameIsText ? CString::FromUtf8(CurrentBytes) : CString();
        NameDecoded = true;
    }
    return CurrentName;
}

void CFilesystem::Close() {
    if (Folder) ::closedir(Folder);
    if (FolderFd >= 0) ::close(FolderFd);
    if (ParentFd >= 0) ::close(ParentFd);
    Folder = nullptr;
    FolderFd = -1;
    ParentFd = -1;
    CurrentType = DT_UNKNOWN;
}

bool CFilesystem::Fail(int Error) {
    LastError = Error;
    return false;
}

bool CFilesystem::IsSubDirectory() const {
    return IsDirectory() && !IsDotEntry(CurrentBytes.c_str());
}

bool CFilesystem::GetFiledata(const CString& Filename, _WIN32_FIND_DATA& Data) {
    CString path = Filename;
    path.Replace(L"\\", L"/");
    struct stat status {};
    if (::stat(path.ToUtf8().c_str(), &status) != 0) return Fail(errno);
    FillFindData(status, Data);
    return true;
}

bool CFilesystem::GetFiledataAt(const std::string& Name, _WIN32_FIND_DATA& Data) {
    struct stat status {};
    if (::fstatat(FolderFd, Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno);
    if (!S_ISREG(status.st_mode)) return Fail(ENOENT);
    FillFindData(status, Data);
    return true;
}

bool CFilesystem::IsReadableAt(const std::string& Name) {
    _WIN32_FIND_DATA unused;
    return GetReadableFiledataAt(Name, unused);
}

// The open itself is tried: permission bits do not tell the whole story
// (root over NFS with root squashing, a security module's denial). The
// status is taken from what opened, so one open answers both questions.
// What opens must still be a regular file: one swapped meanwhile for a
// folder, pipe, socket or device is left out like any special file, even
// when it refuses the open (a socket does).
bool CFilesystem::GetReadableFiledataAt(const std::string& Name, _WIN32_FIND_DATA& Data) {
    const int fd = ::openat(FolderFd, Name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        const bool swapped = ::fstatat(FolderFd, Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                             !S_ISREG(status.st_mode);
        return Fail(swapped ? ENOENT : error);
    }
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : ENOENT;
    ::close(fd);
    if (error != 0) return Fail(error);
    FillFindData(status, Data);
    return true;
}

unsigned CFilesystem::GetNumberObjectsInDirectory(const CString& Pfadname) {
    CFilesystem listing;
    unsigned count = 0;
    if (!listing.StartSearch(Pfadname)) return 0;
    do {
        ++count;
    } while (listing.GetNextObject());
    return count;
}

// A folder replaced by a symbolic link refuses to open with ELOOP: the
// folder itself is gone, and links are not part of a scan.
bool CFilesystem::IsVanished(int Error) {
    return Error == ENOENT || Error == ENOTDIR || Error == ELOOP;
}
