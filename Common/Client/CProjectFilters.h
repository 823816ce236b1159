// A project's filter rules, the one implementation the scan (which leaves
// files and folders out of the client's scan result) and the decisions
// (which leave the server's side of the same names alone) share.
//
// Folder filters compare whole components: a folder is filtered when one
// of the components of its name ("a\b", "RootFolder" for the root) equals a
// filter, so "cache" matches cache\x but not mycache. A file filter matches
// when it occurs anywhere in a file name. Besides the filters the scan
// leaves out names starting with "~". Everything compares UTF-8 bytes,
// case-sensitive, so a name that is not UTF-8 follows the same rules; empty
// filters never match.
//
// A plain value, built once per scan or cycle by its owner; const use from
// any thread.
#pragma once

#include <string>
#include <vector>

struct CProjectFilters {
    std::vector<std::string> Folders;
    std::vector<std::string> Files;

    // One component (a folder's own name) equals a folder filter.
    bool IsFolderFilterName(const std::string& Component) const;
    // One component of Foldername ("a\b") equals a folder filter.
    bool FolderFiltered(const std::string& Foldername) const;
    // A file filter occurs in Filename.
    bool FileFiltered(const std::string& Filename) const;
    // What the scan leaves out of a folder's files: "~" names and FileFiltered.
    bool IsFileLeftOutByRule(const std::string& Filename) const;
};
