// The server's scan of the logged-in project: rescan (0x15), done (0x16)
// and preparation of the scan result for download (0x20).
//
// A rescan scans the project at once; it is reported done only after the
// configured RescanDelayMs, so that a client's polling is exercised. The
// prepared result is the scan in the server's format (sizes, read-only
// folders of the user), served by the download commands.
#pragma once

class CCommandTable;
struct CCommandContext;

class CScanCommands {
public:
    static void Register(CCommandTable& Table);

    static void RescanServer(CCommandContext& Context);
    static void RescanServerDone(CCommandContext& Context);
    static void PrepareXMLFile(CCommandContext& Context);
};
