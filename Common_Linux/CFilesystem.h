// Folder listing for the project scan: walks the entries of one folder and
// tells folders, regular files and everything else apart, and reads the
// status of the files it listed.
//
// The folder stays open (as a descriptor) from StartSearch until Close or
// the next StartSearch, also after the listing has ended, so that the
// status of its files and its subfolders can be reached relative to it:
// no path is rebuilt per file and no path length limit applies.
//
// A walk through a tree moves one object down (EnterSubfolder) and back up
// (LeaveSubfolder). It keeps the open folder and its parent open and no
// more, so the depth of a tree costs neither descriptors nor stack; the
// way back up is checked against the identity of the folder it must reach.
//
// Every failure leaves its errno in GetLastError(); a listing that ends
// because the folder is empty or fully read leaves 0 there.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

// Status of a listed file as the scan records it.
struct _WIN32_FIND_DATA {
    _FILETIME ftLastWriteTime{};
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;

    unsigned long long Size() const {
        return (static_cast<unsigned long long>(nFileSizeHigh) << 32) | nFileSizeLow;
    }
};

class CFilesystem {
public:
    // Device and inode number of a folder: who it is, whatever its path.
    struct CFolderId {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool operator==(const CFolderId& Other) const {
            return Device == Other.Device && Inode == Other.Inode;
        }
    };

    CFilesystem() = default;
    ~CFilesystem();
    CFilesystem(const CFilesystem&) = delete;
    CFilesystem& operator=(const CFilesystem&) = delete;

    // FileMask is a folder, optionally followed by "/*.*" (or "\\*.*");
    // backslashes count as slashes. True when the folder could be opened
    // and holds at least one entry besides "." and "..": the first entry
    // is then current.
    bool StartSearch(const CString& FileMask);
    // The same for the subfolder Name of the folder Parent has open.
    // Symbolic links are not followed.
    bool StartSearch(const CFilesystem& Parent, const CString& Name);
    // Moves to the next entry; false at the end of the listing (or when it
    // fails, see GetLastError). "." and ".." are never reported.
    bool GetNextObject();
    // An entry is current (the listing has neither ended nor failed).
    bool HasEntry() const { return Folder != nullptr; }
    void Close();

    // Makes the subfolder Name of the open folder (a symbolic link is not
    // followed) the open folder and starts its listing as StartSearch does;
    // HasEntry tells whether it holds anything, GetLastError whether the
    // listing failed. The folder left behind stays open as the parent.
    // False, with nothing changed, when the subfolder cannot be opened.
    bool EnterSubfolder(const CString& Name);
    // The same with the name's bytes, as the listing reported them.
    bool EnterSubfolder(const std::string& Name);
    // Makes the parent the open folder again; its listing is not started.
    // Grandparent, when given, is the identity of the folder above it: that
    // folder is opened as the new parent and must be the one expected
    // (ESTALE otherwise: the tree was moved during the walk). False on
    // failure, after which only Close is of use.
    bool LeaveSubfolder(const CFolderId* Grandparent);
    const CFolderId& GetFolderId() const { return Id; }

    bool IsDirectory() const { return CurrentType == DT_DIR; }
    bool IsSubDirectory() const;
    bool IsFile() const { return CurrentType == DT_REG; }
    // The current entry's name; the first two give the empty text unless
    // the entry is a folder or a regular file respectively. A name that is
    // not valid UTF-8 is reported too, with IsNameText false, the empty text
    // as its name and its bytes in GetCurrentBytes. The bytes are what the
    // listing hands out; the text form is only made when it is asked for.
    CString GetCurrentDirectoryname() const {
        return IsDirectory() ? GetCurrentName() : CString();
    }
    CString GetCurrentFilename() const { return IsFile() ? GetCurrentName() : CString(); }
    const CString& GetCurrentName() const;
    const std::string& GetCurrentBytes() const { return CurrentBytes; }
    bool IsNameText() const { return NameIsText; }
    // The folder being listed (UTF-8, slashes).
    const std::string& GetPath() const { return m_Pfadname; }
    int GetLastError() const { return LastError; }

    // Status of a file by path (symbolic links followed).
    bool GetFiledata(const CString& Filename, _WIN32_FIND_DATA& Data);
    // Status of the entry Name of the open folder; false, with ENOENT, also
    // when Name no longer is a regular file.
    bool GetFiledataAt(const std::string& Name, _WIN32_FIND_DATA& Data);
    // Whether this process can open the entry Name of the open folder for
    // reading: the open is tried (and closed at once), so it holds for root
    // as well, whose capabilities a file system or security module may
    // overrule. An entry that opens as anything but a regular file (a pipe
    // never blocks it) gives false with ENOENT, as special files are not
    // listed.
    bool IsReadableAt(const std::string& Name);
    // Both in one: the status of the entry Name as the open for reading
    // found it. False, with ENOENT, when Name no longer is a regular file;
    // with the errno of the open when it cannot be read.
    bool GetReadableFiledataAt(const std::string& Name, _WIN32_FIND_DATA& Data);
    // Entries of the folder except "." and "..".
    static unsigned GetNumberObjectsInDirectory(const CString& Pfadname);
    // The entry went away between listing and reading; any other failure
    // means it is there but cannot be read.
    static bool IsVanished(int Error);

private:
    bool OpenListing(int FolderFd);
    bool ReadEntry();
    bool ResolveUnknownType(const char* Name);
    void TakeName(const char* Bytes);
    bool Fail(int Error);

    std::string m_Pfadname;
    int FolderFd = -1;
    int ParentFd = -1;  // during a walk: the folder above FolderFd
    CFolderId Id;       // of FolderFd
    CFolderId ParentId; // of ParentFd
    DIR* Folder = nullptr;
    unsigned char CurrentType = DT_UNKNOWN;
    std::string CurrentBytes;
    bool NameIsText = true;
    mutable CString CurrentName;       // the text form of CurrentBytes,
    mutable bool NameDecoded = false;  // once it has been asked for
    int LastError = 0;
};
