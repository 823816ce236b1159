// The one rule that turns a name from a scan into components of a path
// inside a project folder.
//
// A scan names a file by its folder and its own name. The folder is
// "RootFolder" for the project root, otherwise its components joined by
// "\" (Docs\2024); the file name is a single component. Names come from
// the client's own scan and from the server's, which is outside input, so
// a name is safe only when every component is one plain entry of its
// folder: not empty, not "." or "..", without "/" or "\" and without a
// control character (C0 or DEL). "/" is never a separator here. Only a
// safe name is turned into components, so nothing built from one climbs
// out of the project root; symbolic links on the way are the business of
// the opener (CProjectFile).
//
// Pure functions on UTF-8 bytes; the wide forms check the UTF-8 form the
// file system will be given. No state: any thread.
#pragma once

#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CScanName {
public:
    static constexpr const char* RootFolder = "RootFolder";

    // One plain entry name (a file name, or one component of a folder).
    static bool IsSafeComponent(const std::string& Name);
    static bool IsSafeFileName(const std::string& Name) { return IsSafeComponent(Name); }
    // "RootFolder", or safe components joined by "\".
    static bool IsSafeFolderName(const std::string& Foldername);
    static bool IsSafeFileName(const CString& Name) { return IsSafeComponent(Name.ToUtf8()); }
    static bool IsSafeFolderName(const CString& Foldername) {
        return IsSafeFolderName(Foldername.ToUtf8());
    }

    // The components of Foldername, root first; none for "RootFolder".
    // False, with Parts empty, when the name is not safe.
    static bool Split(const std::string& Foldername, std::vector<std::string>& Parts);

    // The folder's path below Root: Root itself for "RootFolder", else Root,
    // "/" and the components joined by "/". Nothing is checked: for names
    // this process wrote itself (its own scan).
    static std::string JoinedPath(const std::string& Root, const std::string& Foldername);
    // The file's path below Root, or empty when folder or file name is not
    // safe. Links on the way are not looked at (CProjectFile does that).
    static std::string LocalPath(const std::string& Root, const CString& Foldername,
                                 const CString& Filename);
};
