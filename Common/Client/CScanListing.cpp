/*
 * Turns a scan-result XML file into plain folder and file records. Load walks the numbered
 * elements, copies their texts and has the helpers check names, times and sizes. A missing
 * required element ends a list, while a malformed value only marks its entry and records it as a
 * fault. The XML document is local to Load, so nothing kept in the listing may point into it.
 */
#include "Common/Client/CScanListing.h"

#include <tinyxml2.h>

#include <cstdio>
#include <limits>

#include "Common/XML/CXML.h"
#include "Common/XML/CXMLChildIndex.h"

using tinyxml2::XMLElement;

namespace {

// The text of the first child element Name of Parent; null when there is
// none or it is empty.
const char* ValueOf(const XMLElement* Parent, const char* Name) {
    // Parent must not be null. The returned text belongs to the document, so callers copy what
    // they keep.
    const XMLElement* element = Parent->FirstChildElement(Name);
    if (element == nullptr) return nullptr;
    const char* text = element->GetText();
    return text != nullptr && *text != '\0' ? text : nullptr;
}

bool IsUtf8(const char* Text) {
    CString ignored;
    return CString::FromUtf8Exact(Text, ignored);
}

std::string Numbered(const char* Prefix, unsigned long Index) {
    // The longer prefix, "Folder", with 20 digits and the closing zero takes 27 bytes, so the name
    // is not cut.
    char name[32];
    std::snprintf(name, sizeof name, "%s%lu", Prefix, Index);
    return name;
}

bool ReadTime(const XMLElement* File, std::uint64_t& Time) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (!CScanListing::ParseNumber(ValueOf(File, "TimeLow"), low) ||
        !CScanListing::ParseNumber(ValueOf(File, "TimeHigh"), high))
        return false;
    // Each half is cut to 32 bits first, so an oversized low part cannot spill into the high one.
    // High 1 and low 2 give 4294967298.
    Time = ((high & 0xFFFFFFFFULL) << 32) | (low & 0xFFFFFFFFULL);
    return true;
}

bool ReadSize(const XMLElement* File, long long& Size) {
    std::uint64_t value = 0;
    // Values above the signed maximum are refused, since the cast below could not represent them.
    if (!CScanListing::ParseNumber(ValueOf(File, "Size"), value) ||
        value > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        return false;
    Size = static_cast<long long>(value);
    return true;
}

}  // namespace

bool CScanListing::ParseNumber(const char* Text, std::uint64_t& Value) {
    if (Text == nullptr || *Text == '\0') return false;
    std::uint64_t value = 0;
    int digits = 0;
    for (const char* p = Text; *p != '\0'; ++p) {
        // Leading zeros count as digits too, so 21 zeros are refused.
        if (*p < '0' || *p > '9' || ++digits > 20) return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value; a 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Written only on success; after a failure the caller's value is unchanged.
    Value = value;
    return true;
}

bool CScanListing::Load(const CString& Path, bool WithSizes) {
    // Emptied before loading, so a failed reload does not leave the previous scan behind.
    IsLoaded = false;
    Total.clear();
    FolderList.clear();
    FaultList.clear();
    CXML document;
    if (!document.LoadFile(Path)) return false;
    XMLElement* root = document.GetNode(1, L"Scanresult");
    if (root == nullptr) return false;

    CXMLChildIndex children;
    for (unsigned long f = 1;; ++f) {
        const XMLElement* folder = children.Find(root, Numbered("Folder", f));
        const char* name = folder != nullptr ? ValueOf(folder, "Foldername") : nullptr;
        if (name == nullptr) break;
        CScanFolder entry;
        entry.Name = name;
        entry.Valid = IsUtf8(name);
        if (const char* hash = ValueOf(folder, "FolderHash")) entry.Hash = hash;
        const char* write = ValueOf(folder, "FolderWrite");
        // Only the exact text "false" makes a folder read-only; a missing element leaves it
        // writable.
        entry.Write = write == nullptr || std::string(write) != "false";
        for (unsigned long i = 1;; ++i) {
            XMLElement* file = children.Find(const_cast<XMLElement*>(folder), Numbered("File", i));
            const char* filename = file != nullptr ? ValueOf(file, "Filename") : nullptr;
            // Only presence is tested here. A TimeLow of "12x" passes and is marked below, whereas
            // a missing one ends this folder's files.
            if (filename == nullptr || ValueOf(file, "TimeLow") == nullptr ||
                ValueOf(file, "TimeHigh") == nullptr)
                break;
            CScanFile item;
            item.Name = filename;
            // A folder name that is not UTF-8 makes all its files invalid. The checks stop at the
            // first failure, so Time and Size may keep their 0.
            item.Valid = entry.Valid && IsUtf8(filename) && ReadTime(file, item.Time) &&
                         (!WithSizes || ReadSize(file, item.Size));
            if (!item.Valid) FaultList.push_back(entry.Name + "\\" + item.Name);
            entry.Files.push_back(std::move(item));
        }
        FolderList.push_back(std::move(entry));
    }
    if (const char* total = ValueOf(root, "TotalHash")) Total = total;
    IsLoaded = true;
    return true;
}
