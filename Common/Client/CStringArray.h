// A list of names that can be put in the order of their MD5 digests. Both
// sides of a synchronisation visit folders and files in this order, so the
// scan results they build can be compared folder by folder.
//
// The names are kept in their UTF-8 form, the form they are digested, read
// from the disc and written in: the scan hands the bytes it listed through
// without converting them.
#pragma once

#include <string>

#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CString.h"

struct CStringArrayListObject {
    std::string Content;       // the text, UTF-8
    char ContentMD5[33] = {};  // digest of Content, 32 lower-case hex digits
    CStringArrayListObject* pNext = nullptr;
};

class CStringArray {
public:
    CStringArray() = default;
    ~CStringArray();
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    void Add(const CString& Wert);
    // A text in its UTF-8 form.
    void AddUtf8(const std::string& Utf8);
    // The text of entry Index, or the empty text when out of range.
    CString GetAt(unsigned int Index) const;
    // The same in UTF-8. The reference is valid until the list changes.
    // Reading the entries in ascending order costs one step each.
    const std::string& GetUtf8At(unsigned int Index) const;
    unsigned int GetCount() const { return AnzahlElemente; }
    void Clear();
    // Orders the entries by digest, ascending. Without memory for the new
    // order the list stays as it was.
    void SortAscendingMD5();

private:
    unsigned int AnzahlElemente = 0;
    CStringArrayListObject* pFirst = nullptr;
    CStringArrayListObject* pLast = nullptr;
    CMD5Generator MD5;
    // Where the last look-up stopped, so that a walk by index stays linear.
    mutable CStringArrayListObject* pCursor = nullptr;
    mutable unsigned int CursorIndex = 0;
};
