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
// A download need not lie anywhere else first: Stage gives a file in the
// target's folder itself (unnamed where the file system allows, otherwise
// named by StagingName), InstallStaged puts it in place the same way, by a
// link or a rename in that folder. The target owns the staged file: what
// was not installed is gone when the target closes; only a process killed
// in between leaves it, under a name no scan lists.
//
// A synchronisation tells Install what its scan saw at the path
// (CInstallCheck): the install then happens only while that still holds,
// never replaces anything where the scan saw nothing (not even an entry that
// appears at the last moment), and can keep the older copy of a file both
// sides changed under its conflict name.
//
// Nothing is logged here; Refusal and the results tell the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Common/Client/CConflictName.h"
#include "Common/Client/CHoldReason.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

// What the scan saw at a download's local path.
struct CInstallCheck {
    enum class Expect {
        Anything,  // no scan: whatever regular file stands is replaced
        Absent,    // nothing: nothing may stand there now
        File,      // a regular file of time Seconds, which it must still be
    };
    Expect Local = Expect::Anything;
    std::int64_t Seconds = 0;
    // The older copy of a file both sides changed is kept under a name of
    // Names: the local file is renamed to it just before the install
    // (RenameLocal, with Local File), or the received file is installed
    // under it (AsCopy, where the scan's Local is Absent).
    enum class Copy { None, RenameLocal, AsCopy };
    Copy Conflict = Copy::None;
    std::shared_ptr<const CConflictName> Names;
};

// Why an install left the file alone, and the conflict name it used.
struct CInstallOutcome {
    CHoldReason Hold = CHoldReason::None;
    std::string CopyName;
};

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
    // Whether Other opened the very folder this target opened (device and
    // inode): a folder replaced since is another one.
    bool SameFolder(const CProjectTarget& Other) const;

    // A fresh staged file, open for writing, as described above (one at a
    // time: a former one is dropped); -1 with errno on failure.
    int Stage();
    // "~.<name>.part-<random>" (the name cut short where the whole would be
    // longer than a file name may be): the name a file of this folder has
    // while it is put in place under a name. It starts with "~", so a client
    // killed in that moment leaves nothing a scan lists: no part of a file
    // can reach the server or another client as a file of the project.
    static std::string StagingName(const std::string& Name);

    // Puts the file at Source (UTF-8 path) in place as described above.
    // Source is gone after a rename and left for the caller otherwise.
    bool Install(const std::string& Source, uid_t User, gid_t Group, const _FILETIME& Time);
    // The same after Check; false with Out.Hold set when the file is held
    // back (something changed or stands in the way, no disc space, no
    // conflict copy), false without for any other failure.
    bool Install(const std::string& Source, uid_t User, gid_t Group, const _FILETIME& Time,
                 const CInstallCheck& Check, CInstallOutcome& Out);
    // The same for the staged file, written in full by the caller.
    bool InstallStaged(uid_t User, gid_t Group, const _FILETIME& Time, const CInstallCheck& Check,
                       CInstallOutcome& Out);

private:
    bool Put(int Source, const std::string& SourcePath, uid_t User, gid_t Group,
             const _FILETIME& Time, const CInstallCheck& Check, CInstallOutcome& Out);
    CHoldReason Checked(const CInstallCheck& Check, mode_t& Mode);
    bool KeepLocalCopy(const CConflictName& Names, std::string& CopyName);
    bool Place(int Source, const std::string& SourcePath, const std::string& Target,
               bool Replace, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time);
    bool Finish(int Fd, uid_t User, gid_t Group, mode_t Mode, const _FILETIME& Time);
    bool CopyInPlace(int Source, const std::string& Target, bool Replace, uid_t User,
                     gid_t Group, mode_t Mode, const _FILETIME& Time);
    static bool CopyInto(int Source, int Fd);
    bool NameStaged(const std::string& Target, bool Replace);
    void DropStaged();
    void Close();

    int Folder = -1;
    std::string Name;  // UTF-8 file name inside Folder
    int Staged = -1;
    std::string StagedName;  // empty while the staged file has no name
    CString Refused;
};
