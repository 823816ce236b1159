// A scan result held in memory for the synchronisation: the folders of a
// scan-result file in file order, each with its hash, its write flag and
// its files. The client's own scans and the server's (which add a size per
// file and may mark folders read-only) are read the same way.
//
// The server's file is outside input. Load reads it as the scan lists are
// walked: folders "Folder1", "Folder2", ... up to the first one without a
// "Foldername", and in each folder files "File1", "File2", ... up to the
// first one without "Filename", "TimeLow" or "TimeHigh" (the first element
// of a name counts). An entry whose name is not UTF-8, or whose times or
// size are not decimal numbers, stays in the list marked not Valid: it
// still counts as present, so nothing is deleted or re-sent because of it,
// but no transfer is ever taken on it. Nothing is logged here; Faults()
// names the entries that were marked.
//
// One object is built by one thread and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

struct CScanFile {
    std::string Name;        // UTF-8, exactly as written
    std::uint64_t Time = 0;  // TimeHigh * 2^32 + TimeLow, each cut to 32 bits
    long long Size = 0;      // the server's size; 0 in the client's scans
    bool Valid = true;
};

struct CScanFolder {
    std::string Name;  // relative, components joined by "\", or "RootFolder"
    std::string Hash;  // FolderHash, empty when missing
    bool Write = true;  // false only for FolderWrite "false"
    bool Valid = true;  // the name is UTF-8
    std::vector<CScanFile> Files;
};

class CScanListing {
public:
    // Reads the file at Path. False when it cannot be loaded or has no
    // "Scanresult" root; the listing is then empty. WithSizes: every file
    // must carry a numeric "Size" (the server's scans).
    bool Load(const CString& Path, bool WithSizes);

    bool Loaded() const { return IsLoaded; }
    const std::string& TotalHash() const { return Total; }
    const std::vector<CScanFolder>& Folders() const { return FolderList; }
    std::vector<CScanFolder>& Folders() { return FolderList; }
    // "folder\file" of every entry marked not Valid, in file order.
    const std::vector<std::string>& Faults() const { return FaultList; }

    // Decimal text to a number, as the scan-result format writes them:
    // digits only, at most 20 of them, no sign, no blanks. False otherwise.
    static bool ParseNumber(const char* Text, std::uint64_t& Value);

private:
    bool IsLoaded = false;
    std::string Total;
    std::vector<CScanFolder> FolderList;
    std::vector<std::string> FaultList;
};
