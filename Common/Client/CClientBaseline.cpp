/*
 * Makes the next baseline out of a fresh scan and the previous baseline. Both listings are loaded
 * into memory before anything is written, because the result goes to the path the old one was read
 * from. Held entries are then put back to their old time or dropped, and the rest pass through as
 * scanned.
 */
#include "Common/Client/CClientBaseline.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "Common/Client/CScanIndex.h"
#include "Common/Client/CScanListing.h"
#include "Common/Client/CScanResultWriter.h"

namespace {

// Each held entry of Renewed takes its time from Old, or goes when Old
// (null: not loaded) does not list it.
void KeepOldEntries(CScanListing& Renewed, const CScanListing* Old,
                    const std::vector<CSyncPath>& Held) {
    std::set<std::pair<std::string, std::string>> held;
    for (const CSyncPath& path : Held) held.emplace(path.Folder, path.Name);
    // The lookup index is built only when there is an old listing; without one every held entry is
    // dropped.
    std::optional<CScanIndex> old;
    if (Old != nullptr) old.emplace(*Old);
    for (CScanFolder& folder : Renewed.Folders()) {
        std::vector<CScanFile> kept;
        kept.reserve(folder.Files.size());
        for (CScanFile& file : folder.Files) {
            if (held.count({folder.Name, file.Name}) > 0) {
                const CScanFile* before = old ? old->FindFile(folder.Name, file.Name) : nullptr;
                if (before == nullptr) continue;
                file.Time = before->Time;
            }
            kept.push_back(std::move(file));
        }
        // Files may end up empty here; the folder stays in the listing and Write passes over it.
        folder.Files = std::move(kept);
    }
}

// Listing as a scan-result file at Path; a folder left without files is
// not written, as a scan writes none.
bool Write(const CScanListing& Listing, const std::string& Path, const std::string& Projectname,
           const std::string& Username) {
    CScanResultWriter writer;
    if (!writer.Begin(Path, Projectname, Username)) return false;
    int folderIndex = 0;
    for (const CScanFolder& folder : Listing.Folders()) {
        // Skipped before the index is raised, so the written folders are numbered from 1 without
        // gaps.
        if (folder.Files.empty()) continue;
        writer.BeginFolder(++folderIndex, folder.Name);
        int fileIndex = 0;
        for (const CScanFile& file : folder.Files) {
            // The 64-bit time is written as two decimal halves: 0x100000005 becomes low "5" and
            // high "1".
            const std::string low = std::to_string(file.Time & 0xFFFFFFFFULL);
            const std::string high = std::to_string(file.Time >> 32);
            writer.AddFile(++fileIndex, file.Name, low.c_str(), high.c_str());
        }
        writer.EndFolder(folder.Hash);
    }
    return writer.Finish(Listing.TotalHash());
}

}  // namespace

bool RenewClientBaseline(const CString& Scan, const CString& Baseline,
                         const std::vector<CSyncPath>& HeldReadOnly,
                         const std::string& Projectname, const std::string& Username) {
    CScanListing renewed;
    if (!renewed.Load(Scan, false)) {
        errno = EIO;
        return false;
    }
    CScanListing old;
    // A baseline that cannot be loaded is no failure: the renewal goes on without old entries.
    const bool oldLoaded = old.Load(Baseline, false);
    KeepOldEntries(renewed, oldLoaded ? &old : nullptr, HeldReadOnly);
    return Write(renewed, Baseline.ToUtf8(), Projectname, Username);
}
