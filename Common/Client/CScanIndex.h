// Lookups over one scan listing, built once per cycle, that give exactly
// the answers of walking the listing from its first folder:
// - FindFile: the first file of that name in the first folder of that name
//   that lists it (folders in file order, files in folder order);
// - FirstFolder: the first folder of that name;
// - FindFolderFrom: the first folder of that name at or behind a cursor.
//   The cursor is left just behind the folder found, or at the end after a
//   miss, so every later search of the same cursor misses as well. The two
//   passes of a synchronisation walk both listings in step this way;
// - FileOnTheWay: a file is listed where a folder of that path would be
//   (at the path itself or at one of its parents);
// - FolderAt: a folder is listed at that path or below it;
// - ForEachFile: every file of every folder of that name.
// Each answer costs a hash lookup (and a binary search for the cursor), so
// a cycle stays near linear in the number of files.
//
// The index points into the listing, which must outlive it unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Client/CScanListing.h"

class CScanIndex {
public:
    explicit CScanIndex(const CScanListing& Scan);

    const CScanFile* FindFile(const std::string& Folder, const std::string& File) const;
    const CScanFolder* FirstFolder(const std::string& Folder) const;
    const CScanFolder* FindFolderFrom(std::size_t& Cursor, const std::string& Folder) const;
    bool FileOnTheWay(const std::string& Folder) const;
    // Path: a folder name, or a folder name and a file name joined by "\".
    bool FolderAt(const std::string& Path) const;
    template <typename Visit>
    void ForEachFile(const std::string& Folder, Visit Fn) const {
        const auto found = FolderPositions.find(Folder);
        if (found == FolderPositions.end()) return;
        for (std::size_t position : found->second)
            for (const CScanFile& file : Folders[position].Files) Fn(file);
    }

private:
    const std::vector<CScanFolder>& Folders;
    // Folder name -> the positions of the folders bearing it, ascending.
    std::unordered_map<std::string, std::vector<std::size_t>> FolderPositions;
    // Folder name, a zero byte, file name -> the first such entry.
    std::unordered_map<std::string, const CScanFile*> FirstFiles;
    // Every listed folder's name and the names of all its parents.
    std::unordered_set<std::string> FolderPaths;
};
