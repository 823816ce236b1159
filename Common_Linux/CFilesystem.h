// Folder listing for the project scan: walks the entries of one folder and
// tells folders, regular files and everything else apart, and reads the
// status of the files it listed.
//
// The folder stays open (as a descriptor) from StartSearch until Close or
// the next StartSearch, also after the listing has ended, so that the
// status of its files and its subfolders can be reached relative to it:
// no path is rebuilt per file and no path length limit applies.
//
// Every failure leaves its errno in GetLastError(); a listing that ends
// because the folder is empty or fully read leaves 0 there.
#pragma once

#include <dirent.h>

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
    void Close();

    bool IsDirectory() const { return CurrentType == DT_DIR; }
    bool IsSubDirectory() const;
    bool IsFile() const { return CurrentType == DT_REG; }
    // The current entry's name; the first two give the empty text unless
    // the entry is a folder or a regular file respectively.
    CString GetCurrentDirectoryname() const { return IsDirectory() ? CurrentName : CString(); }
    CString GetCurrentFilename() const { return IsFile() ? CurrentName : CString(); }
    const CString& GetCurrentName() const { return CurrentName; }
    // The folder being listed (UTF-8, slashes).
    const std::string& GetPath() const { return m_Pfadname; }
    int GetLastError() const { return LastError; }

    // Status of a file by path (symbolic links followed).
    bool GetFiledata(const CString& Filename, _WIN32_FIND_DATA& Data);
    // Status of the entry Name of the open folder; false, with ENOENT, also
    // when Name no longer is a regular file.
    bool GetFiledataAt(const std::string& Name, _WIN32_FIND_DATA& Data);
    // Whether this process may open the entry Name of the open folder for
    // reading (nothing is opened).
    bool IsReadableAt(const std::string& Name);

    // Whether file permissions cannot keep this process from reading (it
    // holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, as root normally does);
    // IsReadableAt then need not be asked.
    static bool MayReadEverything();
    // Entries of the folder except "." and "..".
    static unsigned GetNumberObjectsInDirectory(const CString& Pfadname);
    // The entry went away between listing and reading; any other failure
    // means it is there but cannot be read.
    static bool IsVanished(int Error);

private:
    bool OpenListing(int FolderFd);
    bool ReadEntry();
    bool ResolveUnknownType(const char* Name);
    bool DecodeName(const char* Bytes);
    bool Fail(int Error);

    std::string m_Pfadname;
    int FolderFd = -1;
    DIR* Folder = nullptr;
    unsigned char CurrentType = DT_UNKNOWN;
    CString CurrentName;
    int LastError = 0;
};
