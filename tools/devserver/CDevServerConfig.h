// Configuration of the dev server, read from its XML file (format in
// README.md next to this file): where it listens, the global key, the
// projects with their folders, the users with their passwords and projects,
// the values it reports and the faults it shows.
#pragma once

#include <cstdint>
#include <vector>

#include "Common_Linux/CString.h"
#include "tools/devserver/CDevSetupConfig.h"
#include "tools/devserver/CFaultPlan.h"

struct CDevProject {
    CString Name;
    CString Folder;  // absolute path of the project's folder on disc
};

struct CDevUser {
    CString Name;
    CString Password;
    std::vector<CString> Projects;  // project names this user may log in to
    // Folders (relative, "\\"-joined as in scan results) this user may not
    // write to: the server's scan marks them FolderWrite "false".
    std::vector<CString> ReadOnlyFolders;

    bool MayUse(const CString& Project) const;
    bool MayWrite(const CString& Folder) const;
};

class CDevServerConfig {
public:
    CString ListenAddress = L"127.0.0.1";
    int ListenPort = 0;          // 0: a free port, announced on stdout
    int MaxConnections = 16;     // further connections are closed at once
    int IdleTimeoutMs = 300000;  // no request for this long ends a connection
    int FrameTimeoutMs = 5000;   // the rest of a frame must follow its header
    CString GlobalKey;
    CString StateFolder;  // scan results of the server's projects
    CString ExternalIP = L"127.0.0.1";
    int Temperature = 45;  // degrees Celsius, -128..127
    int DiscSpace = 80;    // free disc space in percent, 0..100
    int RescanDelayMs = 0;  // a rescan (0x15) reports done this much later
    // Not empty: a rescan reports done only once this file exists, so a test
    // can change the client's folder at a known point of a cycle.
    CString RescanGate;
    // The gate holds from this rescan of a login on (1: every rescan; 2: a
    // cycle's first server scan passes, its closing rescan waits).
    int RescanGateFrom = 1;
    bool StoreOnly = false;  // pack downloads without compressing them
    // Archives sent instead of packing: "<folder>/<file name>.zip" where it
    // exists (made by another zip writer); empty: always packed here.
    CString PrepackedFolder;
    std::vector<CDevProject> Projects;
    std::vector<CDevUser> Users;
    std::vector<CFaultRule> Faults;
    // The relay stand-in: listens on RelayPort when RelayIdentifier is set
    // and passes connections that name it on to this server.
    CString RelayIdentifier;
    int RelayPort = 0;
    // The web file exchange: the folder where the exchange stand-in keeps its
    // files ("<identifier>_<name>"), shared with this server, and the
    // identifier (default: the relay's). Empty folder: no quick transfers.
    CString ExchangeFolder;
    CString ExchangeIdentifier;
    CDevSetupConfig Setup;  // what the setup tool is told
    bool Verbose = false;  // one line per request on stderr (command line only)

    // Reads the file; on failure Error says what is wrong. StateFolder
    // defaults to "devserver-state" beside the file.
    bool LoadFile(const CString& Path, CString& Error);

    // Position in Projects (from 1, the scan files are numbered by it), or
    // 0 when there is no such project.
    unsigned int FindProject(const CString& Name) const;
    const CDevUser* FindUser(const CString& Name) const;
};
