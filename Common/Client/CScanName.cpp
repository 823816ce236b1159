/*
 * Checks names from a scan and builds local paths from them. Split does the main work, cutting a
 * folder name at each backslash and testing every piece; IsSafeFolderName only asks for its
 * verdict. LocalPath runs these checks before it joins anything, while JoinedPath joins unchecked.
 */
#include "Common/Client/CScanName.h"

#include <algorithm>

namespace {

constexpr char Separator = '\\';

bool IsForbidden(char c) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would fall
    // below 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == Separator;
}

}  // namespace

bool CScanName::IsSafeComponent(const std::string& Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    return std::none_of(Name.begin(), Name.end(), IsForbidden);
}

bool CScanName::IsSafeFolderName(const std::string& Foldername) {
    std::vector<std::string> parts;
    return Split(Foldername, parts);
}

bool CScanName::Split(const std::string& Foldername, std::vector<std::string>& Parts) {
    Parts.clear();
    if (Foldername == RootFolder) return true;
    for (std::size_t start = 0;;) {
        const std::size_t end = Foldername.find(Separator, start);
        // Empty pieces are kept and then refused, so "Docs\", "a\\b" and an empty name all fail.
        Parts.push_back(Foldername.substr(start, end == std::string::npos ? end : end - start));
        if (!IsSafeComponent(Parts.back())) {
            Parts.clear();
            return false;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string CScanName::JoinedPath(const std::string& Root, const std::string& Foldername) {
    if (Foldername == RootFolder) return Root;
    std::string path = Root + "/" + Foldername;
    // Replacement starts behind Root, so a backslash within Root itself stays as it is.
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(Root.size()), path.end(), Separator,
                 '/');
    return path;
}

std::string CScanName::LocalPath(const std::string& Root, const CString& Foldername,
                                 const CString& Filename) {
    const std::string folder = Foldername.ToUtf8();
    const std::string file = Filename.ToUtf8();
    if (!IsSafeFolderName(folder) || !IsSafeComponent(file)) return std::string();
    return JoinedPath(Root, folder) + "/" + file;
}
