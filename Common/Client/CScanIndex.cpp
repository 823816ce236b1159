/*
 * Builds hash tables over a scan listing and answers name lookups from them. The constructor walks
 * the folders once in file order, and that order makes "first" mean the same here as in the
 * listing. One table finds files by folder and name, one gives the positions of equally named
 * folders, and one holds every folder path with its parents. The results are pointers into the
 * listing, not copies.
 */
#include "Common/Client/CScanIndex.h"

#include <algorithm>

namespace {

// Names in a scan result are XML text, which never holds a zero byte, so
// the pair cannot be mistaken for another.
std::string Key(const std::string& Folder, const std::string& File) {
    std::string key;
    key.reserve(Folder.size() + 1 + File.size());
    key += Folder;
    key += '\0';
    key += File;
    return key;
}

}  // namespace

CScanIndex::CScanIndex(const CScanListing& Scan) : Folders(Scan.Folders()) {
    std::size_t files = 0;
    // Counted beforehand so that the file table is sized once instead of growing while it is
    // filled.
    for (const CScanFolder& folder : Folders) files += folder.Files.size();
    FirstFiles.reserve(files);
    FolderPositions.reserve(Folders.size());
    for (std::size_t i = 0; i < Folders.size(); ++i) {
        const CScanFolder& folder = Folders[i];
        // Positions are appended in rising order; FirstFolder relies on that for front() and
        // FindFolderFrom for its binary search.
        FolderPositions[folder.Name].push_back(i);
        // "a\b\c" stands for "a\b" and "a" as well.
        const std::size_t whole = folder.Name == "RootFolder" ? 0 : folder.Name.size();
        // For "a\b\c" cut takes the values 5, 3 and 1, giving the whole name, "a\b" and "a".
        // "RootFolder" starts at 0 and adds nothing.
        for (std::size_t cut = whole; cut != std::string::npos && cut > 0;
             cut = folder.Name.rfind('\\', cut - 1)) {
            // A path already present brought its parents along when it was inserted, so the rest
            // of the way can be skipped.
            if (!FolderPaths.insert(folder.Name.substr(0, cut)).second) break;
        }
        for (const CScanFile& file : folder.Files)
            FirstFiles.emplace(Key(folder.Name, file.Name), &file);  // the first one stays
    }
}

const CScanFile* CScanIndex::FindFile(const std::string& Folder, const std::string& File) const {
    const auto found = FirstFiles.find(Key(Folder, File));
    return found == FirstFiles.end() ? nullptr : found->second;
}

const CScanFolder* CScanIndex::FirstFolder(const std::string& Folder) const {
    const auto found = FolderPositions.find(Folder);
    return found == FolderPositions.end() ? nullptr : &Folders[found->second.front()];
}

const CScanFolder* CScanIndex::FindFolderFrom(std::size_t& Cursor, const std::string& Folder) const {
    const auto found = FolderPositions.find(Folder);
    if (found != FolderPositions.end()) {
        const std::vector<std::size_t>& positions = found->second;
        // With positions 2 and 5 and a cursor of 3 this finds 5, and the cursor moves on to 6.
        const auto at = std::lower_bound(positions.begin(), positions.end(), Cursor);
        if (at != positions.end()) {
            Cursor = *at + 1;
            return &Folders[*at];
        }
    }
    Cursor = Folders.size();
    return nullptr;
}

// For "a\b" it looks for a file "a" in "RootFolder", then for a file "b" in "a".
bool CScanIndex::FileOnTheWay(const std::string& Folder) const {
    if (Folder == "RootFolder") return false;
    std::string parent = "RootFolder";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Folder.find('\\', start);
        const std::string part = Folder.substr(start, end == std::string::npos ? end : end - start);
        if (FindFile(parent, part) != nullptr) return true;
        if (end == std::string::npos) return false;
        parent = Folder.substr(0, end);
        start = end + 1;
    }
}

// Paths of files are not in this table, so a hit on a joined folder and file name means that a
// folder stands there.
bool CScanIndex::FolderAt(const std::string& Path) const { return FolderPaths.count(Path) > 0; }
