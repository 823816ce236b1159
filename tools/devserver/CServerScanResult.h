// The server's scan result as a client downloads it: the project's scan in
// the client's format, plus the size of every file ("Size") and, for the
// folders the user may not write to, "FolderWrite" with the text "false".
// Hashes are those of the client's format, so they match an equal client
// folder.
#pragma once

#include <string>

#include "tools/devserver/CDevServerConfig.h"

class CServerScanResult {
public:
    // Reads the scan at ScanFile (client format), adds sizes from the
    // files under Root and the user's read-only folders, and writes the
    // result to Target. False when the scan cannot be read or Target written.
    static bool Write(const std::string& ScanFile, const std::string& Root, const CDevUser& User,
                      const std::string& Target);
};
