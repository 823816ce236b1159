/*
 * Merges up to three listings of one side (the scan the cycle decided on, the closing rescan and,
 * on the client, the previous baseline) into the file the next cycle compares against. Decided
 * stores both scans, Ran the moved and held paths; Renew then loads the rescan, has Build choose
 * an entry for each file, and either copies the rescan's file or writes the merged listing.
 * Decided also clears what Ran stores, so it has to come first; Renew changes none of this state,
 * so the sides can be renewed in either order.
 */
#include "Common/Client/CCycleBaselines.h"

#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "Common/Client/CScanIndex.h"
#include "Common/Client/CScanResultWriter.h"
#include "Common_Linux/CFileNeu.h"

namespace {

using Key = std::pair<std::string, std::string>;  // folder, file

// A file of a side's rescan the cycle moved there: its own path, or on the
// client a conflict copy made beside one (a name of its family whose
// number no scan listed when the cycle decided).
class CMovedPaths {
public:
    // Copies keeps only the addresses of the conflict names, so what Moves refers to must outlive
    // this object.
    CMovedPaths(const std::vector<CSyncMove>& Moves, bool ClientSide) {
        for (const CSyncMove& move : Moves) {
            Paths.emplace(move.Path.Folder, move.Path.Name);
            if (ClientSide && move.Conflict)
                Copies[move.Path.Folder].push_back(&move.Conflict->Names);
        }
    }

    bool Moved(const std::string& Folder, const std::string& File) const {
        if (Paths.count({Folder, File}) > 0) return true;
        const auto family = Copies.find(Folder);
        if (family == Copies.end()) return false;
        for (const CConflictName* names : family->second) {
            unsigned number = 0;
            // Belonging to the family is not enough: with number 1 taken and 2 free, copy 1 was
            // there before and counts as unmoved, copy 2 as made by this cycle.
            if (names->Names(File, number) && !names->Taken(number)) return true;
        }
        return false;
    }

private:
    std::set<Key> Paths;
    std::map<std::string, std::vector<const CConflictName*>> Copies;
};

// The folder of Listing named Name; appended (with Like's hash and write
// flag) when there is none.
CScanFolder& FolderOf(CScanListing& Listing, const CScanFolder& Like) {
    for (CScanFolder& folder : Listing.Folders())
        if (folder.Name == Like.Name) return folder;
    CScanFolder added;
    added.Name = Like.Name;
    added.Hash = Like.Hash;
    added.Write = Like.Write;
    added.Valid = Like.Valid;
    Listing.Folders().push_back(std::move(added));
    // The reference holds only until the next folder is appended, so use it at once.
    return Listing.Folders().back();
}

std::string Text(std::uint64_t Value) { return std::to_string(Value); }

// Listing as a scan-result file at Path, without the entries that could
// not be read; a folder left without files is not written, as a scan
// writes none.
bool Write(const CScanListing& Listing, bool WithSizes, const std::string& Path,
           const std::string& Projectname, const std::string& Username) {
    CScanResultWriter writer;
    if (!writer.Begin(Path, Projectname, Username)) return false;
    int folderIndex = 0;
    for (const CScanFolder& folder : Listing.Folders()) {
        // Skipped folders use up no index, so the written numbers run 1, 2, 3 without gaps.
        if (!folder.Valid || folder.Files.empty()) continue;
        writer.BeginFolder(++folderIndex, folder.Name, folder.Write);
        int fileIndex = 0;
        for (const CScanFile& file : folder.Files) {
            if (!file.Valid) continue;
            const std::string size = Text(static_cast<std::uint64_t>(file.Size));
            // The 64-bit time is written as two decimal halves, low one first: 0x0000000500000007
            // becomes "7" and "5".
            writer.AddFile(++fileIndex, file.Name, Text(file.Time & 0xFFFFFFFFULL),
                           Text(file.Time >> 32), WithSizes ? std::string_view(size) : "");
        }
        writer.EndFolder(folder.Hash);
    }
    return writer.Finish(Listing.TotalHash());
}

}  // namespace

void CCycleBaselines::Decided(CScanListing Client, CScanListing Server) {
    First[static_cast<int>(Side::Client)] = std::move(Client);
    First[static_cast<int>(Side::Server)] = std::move(Server);
    // Paths of an earlier run must not be matched against the new scans.
    Moves.clear();
    ReadOnly.clear();
}

void CCycleBaselines::Ran(const std::vector<CSyncMove>& Moved,
                          const std::vector<CSyncPath>& HeldReadOnly) {
    Moves = Moved;
    ReadOnly = HeldReadOnly;
}

void CCycleBaselines::Forget() {
    for (auto& scan : First) scan.reset();
    Moves.clear();
    ReadOnly.clear();
}

CScanListing CCycleBaselines::Build(Side Which, const CScanListing& Rescan,
                                    const CScanListing* Old, bool& Differs) const {
    const CScanListing& first = *First[static_cast<int>(Which)];
    const CMovedPaths moved(Moves, Which == Side::Client);
    std::set<Key> held;
    if (Which == Side::Client)
        for (const CSyncPath& path : ReadOnly) held.emplace(path.Folder, path.Name);
    const CScanIndex firstIndex(first);
    // Lookups go to the untouched Rescan, because the loop below moves entries out of its copy,
    // built.
    const CScanIndex rescanIndex(Rescan);
    std::optional<CScanIndex> oldIndex;
    if (Old != nullptr) oldIndex.emplace(*Old);

    Differs = false;
    CScanListing built = Rescan;
    for (CScanFolder& folder : built.Folders()) {
        std::vector<CScanFile> kept;
        kept.reserve(folder.Files.size());
        for (CScanFile& file : folder.Files) {
            const CScanFile* entry = &file;
            // Held is tested before moved, so a path in both lists takes the old baseline's entry.
            // A moved file keeps pointing at its own rescan entry and therefore passes the time
            // test below.
            if (held.count({folder.Name, file.Name}) > 0)
                entry = oldIndex ? oldIndex->FindFile(folder.Name, file.Name) : nullptr;
            else if (!moved.Moved(folder.Name, file.Name))
                entry = firstIndex.FindFile(folder.Name, file.Name);
            // Only the times are compared. An unmoved file decided on at time 100 and rescanned at
            // 130 goes back to the entry with 100; one without an entry is dropped. Both set
            // Differs.
            if (entry != nullptr && entry->Time == file.Time) {
                kept.push_back(std::move(file));
                continue;
            }
            Differs = true;
            if (entry != nullptr) kept.push_back(*entry);
        }
        folder.Files = std::move(kept);
    }
    // What the decided scan listed and the rescan lost, unmoved.
    for (const CScanFolder& folder : first.Folders()) {
        for (const CScanFile& file : folder.Files) {
            // A moved path missing from the rescan stays out, as after a deletion by the cycle. An
            // unmoved one vanished while the cycle ran; its entry returns, so the next cycle can
            // still notice the loss.
            if (held.count({folder.Name, file.Name}) > 0 ||
                moved.Moved(folder.Name, file.Name) ||
                rescanIndex.FindFile(folder.Name, file.Name) != nullptr)
                continue;
            FolderOf(built, folder).Files.push_back(file);
            Differs = true;
        }
    }
    return built;
}

bool CCycleBaselines::Renew(Side Which, const CString& Rescan, const CString& Baseline,
                            const std::string& Projectname, const std::string& Username) const {
    const bool server = Which == Side::Server;
    CScanListing rescan;
    if (!rescan.Load(Rescan, server)) {
        // Gives the caller a definite errno, whatever Load left there.
        errno = EIO;
        return false;
    }
    CScanListing old;  // only the client's held-back copies ask for it
    // Read before the file at Baseline is replaced below. If it cannot be loaded, held copies
    // simply get no entry.
    const bool oldLoaded = !server && old.Load(Baseline, false);
    bool differs = false;
    const CScanListing built = Build(Which, rescan, oldLoaded ? &old : nullptr, differs);
    if (!differs)
        return CFileNeu().CopyOwnFile(Rescan, Baseline, CScanResultWriter::DefaultFileMode);
    return Write(built, server, Baseline.ToUtf8(), Projectname, Username);
}
