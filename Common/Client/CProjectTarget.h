// Where a file from the server lands in a project, and how it gets there.
//
// Folder and file names come from the server and are not trusted: Open
// refuses a name that is not safe (CScanName: empty, "." or ".."
// components, "/" anywhere, control characters, a "\" inside the file name)
// and walks the folders from the root one by one without following a
// symbolic link (CProjectFile), so a link inside the project cannot
// redirect the file elsewhere. The root itself is the
// owner's configuration and is taken as it stands.
//
// Install puts a received file in place atomically: it gets owner, the
// permission bits of the file it replaces (never set-ID or sticky bits;
// NewFileMode for a new file) and time, is flushed and renamed over the target; from another file
// system it is first copied into an unnamed file of the target's folder,
// named beside the target only once complete. Readers see the old file or
// the new one, never a part; on any failure the target is untouched and
// nothing is left in the project.
//
// Nothing is logged here; Refusal and the results tell the caller.
#pragma once

#include <sys/types.h>

#include <string>

#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CProjectTarget {
public:
    static constexpr mode_t NewFileMode = 0644;

    CProjectTarget() = default;
    ~CProjectTarget();
    CProjectTarget(const CProjectTarget&) = delete;
    CProjectTarget& operator=(const CProjectTarget&) = delete;

    // Opens the target's folder below Root (UTF-8 path). False when a name
    // is refused (Refusal: "folder\file" as the server sent it) or a folder
    // cannot be opened without passing a link (Refusal empty, errno kept:
    // ELOOP or ENOTDIR where a link or a file stands).
    bool Open(const std::string& Root, const CString& Foldername, const CString& Filename);
    const CString& Refusal() const { return Refused; }

    // Puts the file at Source (UTF-8 path) in place as described above.
    // Source is gone after a rename and left for the caller otherwise.
    bool Install(const std::string& Source, uid_t User, gid_t Group, const _FILETIME& Time);

private:
    bool Finish(int Fd, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time);
    bool CopyInPlace(int Source, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time);
    static bool CopyInto(int Source, int Fd);
    void Close();

    int Folder = -1;
    std::string Name;  // UTF-8 file name inside Folder
    CString Refused;
};
