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
    for (const CScanFolder& folder : Folders) files += folder.Files.size();
    FirstFiles.reserve(files);
    FolderPositions.reserve(Folders.size());
    for (std::size_t i = 0; i < Folders.size(); ++i) {
        const CScanFolder& folder = Folders[i];
        FolderPositions[folder.Name].push_back(i);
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
        const auto at = std::lower_bound(positions.begin(), positions.end(), Cursor);
        if (at != positions.end()) {
            Cursor = *at + 1;
            return &Folders[*at];
        }
    }
    Cursor = Folders.size();
    return nullptr;
}
