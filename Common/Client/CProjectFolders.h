// The local side of the synchronisation decisions inside one project
// folder: what stands at a file's path now, making the folder of a file the
// client lacks, deleting a file the server deleted, and removing the folders
// that deletion left empty.
//
// Folder names are relative names as the scans write them (components
// joined by "\", "RootFolder" for the root; the rule is CScanName's). Every
// operation walks from the root one folder at a time without following a
// symbolic link (CProjectFile), so it never acts outside the project,
// whatever a name says or a link inside the project points to. A name that
// could lead outside is Refused; other failures keep errno. Nothing is
// logged here. The project root itself is never removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

enum class CFolderResult {
    Done,
    Failed,          // errno tells why
    Refused,         // the name could lead outside the project
    Changed,         // the entry is no longer what the scan saw
    Standing,        // a link or a special file stands on the way
    FileInTheWay,    // a regular file stands where a folder should be
};

// What stands at a file's local path, looked at one component at a time
// without following a link.
struct CLocalEntry {
    enum class Kind {
        Absent,        // a folder on the way or the file itself does not exist
        File,          // a regular file
        Folder,        // a folder where the file would be
        FileOnTheWay,  // a regular file where one of its folders would be
        Other,         // a link or a special file at the path or on the way, or
                       // anything that cannot be looked at
    };
    Kind What = Kind::Absent;
    std::int64_t Time = 0;  // a File's modification time, Unix seconds
    long long Size = 0;     // and its size
};

class CProjectFolders {
public:
    // Root: the project's root folder in UTF-8 (either separator); new
    // folders get User and Group.
    CProjectFolders(const std::string& Root, uid_t User, gid_t Group);

    CLocalEntry Look(const std::string& Foldername, const std::string& Filename);
    // Creates Foldername with every missing parent (mode 0770 under the
    // umask, owned by the project's account). Done when it stands.
    CFolderResult MakeFolder(const std::string& Foldername);
    // Deletes one file, only while it is the regular file the scan saw
    // (modification time Seconds); Done also when it was gone already.
    CFolderResult DeleteFile(const std::string& Foldername, const std::string& Filename,
                             std::int64_t Seconds);
    // Removes Foldername when it holds no entry at all, then its parents by
    // the same rule, up to the top level, and stops at the first folder that
    // stays. Kept is that folder's name when it holds nothing but entries
    // the scan leaves out ("~" files, links, special files), else empty.
    void RemoveEmptied(const std::string& Foldername, std::string& Kept);

private:
    // The folder of the first Count parts, opened from the root; -1 with
    // errno on failure (ELOOP or ENOTDIR where a link or file stands).
    int OpenFolder(const std::vector<std::string>& Parts, std::size_t Count, bool Create);
    // What stops the way down Parts: a regular file where a folder should
    // be, or something else (a link, a special file, what cannot be read).
    CLocalEntry::Kind Obstacle(const std::vector<std::string>& Parts);
    static bool HoldsSynchronised(int Folder);

    std::string RootPath;
    uid_t UserID;
    gid_t GroupID;
};
