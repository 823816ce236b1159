// Scan entries built in memory for the tests of the decisions and of the
// runner that carries them out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Common/Client/CScanListing.h"

namespace ScanEntries {

inline CScanFile File(const std::string& Name, std::uint64_t Time, bool Valid = true) {
    CScanFile f;
    f.Name = Name;
    f.Time = Time;
    f.Valid = Valid;
    return f;
}

inline CScanFolder Folder(const std::string& Name, const std::string& Hash,
                          std::vector<CScanFile> Files, bool Write = true) {
    CScanFolder f;
    f.Name = Name;
    f.Hash = Hash;
    f.Write = Write;
    f.Files = std::move(Files);
    return f;
}

inline CScanListing Listing(std::vector<CScanFolder> Folders) {
    CScanListing l;
    l.Folders() = std::move(Folders);
    return l;
}

}  // namespace ScanEntries
