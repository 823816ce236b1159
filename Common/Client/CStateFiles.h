// The files a project keeps in the state folder, and the one place their
// names are spelled (<n> is the project's number, <name> its name with "/"
// and "\" as "_", so a name always stays one file inside the folder):
//   "VUSK_Scanresult_<n>_<name>.xml"      the client's last scan
//   "VUSK_Server_<n>_<name>.xml"          the server's scan a cycle fetched
//   "VUSK_Scanresult_<n>_<name>.xml.old"  the client's baseline
//   "VUSK_Server_<n>_<name>.xml.old"      the server's baseline
// and how a baseline is renewed from a scan: a complete copy, readable by
// the service only, that replaces the old one in one step (a crash leaves
// the old one or the new one, never a part). A value; any thread.
#pragma once

#include "Common_Linux/CString.h"

class CStateFiles {
public:
    enum class File { ClientScan, ServerScan, ClientBaseline, ServerBaseline };

    CStateFiles(const CString& StateFolder, unsigned int ProjectIndex, const CString& Projectname);

    CString Path(File Which) const;
    // A per-project file of the state folder named by Format, which takes
    // the project's number (%d) and name (%s).
    CString PathOf(const wchar_t* Format) const;

    // Baseline becomes a copy of Scan. False, with errno, when the copy
    // could not be made; a symbolic link planted at Scan is not followed.
    static bool CopyToBaseline(const CString& Scan, const CString& Baseline);
    // The same, or Baseline is removed when Scan is gone.
    static bool RenewBaseline(const CString& Scan, const CString& Baseline);

private:
    CString Folder;
    unsigned int Index;
    CString Name;  // separators replaced
};
