// The local side of the synchronisation decisions inside one project
// folder: making the folder of a file new on the server, deleting a file the
// server deleted, and removing the folders that deletion left empty.
//
// Folder names are relative names as the scans write them (components
// joined by "\", "RootFolder" for the root; the rule is CScanName's). Every
// operation walks from the root one folder at a time without following a
// symbolic link (CProjectFile), so it never acts outside the project,
// whatever a name says or a link inside the project points to. A name that could lead outside is Refused; other
// failures keep errno. Nothing is logged here. The project root itself is
// never removed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum class CFolderResult { Done, Failed, Refused };

class CProjectFolders {
public:
    // Root: the project's root folder in UTF-8 (either separator); new
    // folders get User and Group.
    CProjectFolders(const std::string& Root, uid_t User, gid_t Group);

    // Creates Foldername with every missing parent (mode 0770 under the
    // umask, owned by the project's account). Done when it stands.
    CFolderResult MakeFolder(const std::string& Foldername);
    // Deletes one file; Done also when it was gone already.
    CFolderResult DeleteFile(const std::string& Foldername, const std::string& Filename);
    // Removes Foldername when it holds neither a subfolder nor a regular
    // file whose name does not begin with "~" (what is left goes with it),
    // then its parents by the same rule, up to the top level. Stops at the
    // first folder that stays.
    void RemoveEmptied(const std::string& Foldername);
    // Size of a local file, 0 when it cannot be read.
    long long FileSize(const std::string& Foldername, const std::string& Filename);

private:
    // The folder of the first Count parts, opened from the root; -1 with
    // errno on failure (ELOOP or ENOTDIR where a link or file stands).
    int OpenFolder(const std::vector<std::string>& Parts, std::size_t Count, bool Create);
    static bool HoldsFiles(int Folder);

    std::string RootPath;
    uid_t UserID;
    gid_t GroupID;
};
