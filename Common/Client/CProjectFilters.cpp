/*
 * Tests names against a project's two filter lists; the folder test cuts a name at its backslashes
 * and hands each piece to the single-component test.
 */
#include "Common/Client/CProjectFilters.h"

#include <algorithm>

bool CProjectFilters::IsFolderFilterName(const std::string& Component) const {
    return !Component.empty() &&
           std::find(Folders.begin(), Folders.end(), Component) != Folders.end();
}

bool CProjectFilters::FolderFiltered(const std::string& Foldername) const {
    for (std::size_t start = 0;;) {
        const std::size_t end = Foldername.find('\\', start);
        // For "a\b" the pieces are substr(0, 1) and substr(2, npos); a doubled or trailing
        // backslash gives an empty piece, which never matches.
        const std::size_t length = end == std::string::npos ? end : end - start;
        if (IsFolderFilterName(Foldername.substr(start, length))) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool CProjectFilters::FileFiltered(const std::string& Filename) const {
    return std::any_of(Files.begin(), Files.end(), [&](const std::string& filter) {
        // find reports an empty string at position 0 of any name, so an empty filter would match
        // every file.
        return !filter.empty() && Filename.find(filter) != std::string::npos;
    });
}

bool CProjectFilters::IsFileLeftOutByRule(const std::string& Filename) const {
    return (!Filename.empty() && Filename[0] == '~') || FileFiltered(Filename);
}
