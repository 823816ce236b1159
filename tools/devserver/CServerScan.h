// The server's own scan of a project folder, by the same rules and into the
// same scan-result format as the client's (the client's scanner does the
// work), so that the total hash in a login answer matches the client's scan
// of an equal folder. The results are kept in the state folder, one file per
// project, and rewritten by every scan: the scanner runs in an environment
// of the dev server's own, whose state folder is that folder.
#pragma once

#include <mutex>

#include "Common/Client/CClientEnvironment.h"
#include "Common_Linux/CString.h"
#include "tools/devserver/CDevServerConfig.h"

class CServerScan {
public:
    // Creates StateFolder, the folder the scans write to.
    explicit CServerScan(const CString& StateFolder);

    // Scans the project (Index: its position in the configuration) for
    // Username; the 32-character total hash, or the empty text when the
    // folder cannot be scanned.
    CString TotalHash(const CDevProject& Project, unsigned int Index, const CString& Username);
    // The scan-result file the last scan of the project wrote.
    CString ScanPath(const CDevProject& Project, unsigned int Index) const;

private:
    const CString StateFolder;
    // The scanners' environment: the state folder above.
    CClientEnvironment Environment;
    std::mutex Lock;  // one scan of the server at a time
};
