// A list of names that can be put in the order of their MD5 digests. Both
// sides of a synchronisation visit folders and files in this order, so the
// scan results they build can be compared folder by folder.
#pragma once

#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CString.h"

struct CStringArrayListObject {
    CString Content;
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
    // The text of entry Index, or the empty text when out of range. The
    // reference is valid until the list changes. Reading the entries in
    // ascending order costs one step each.
    const CString& GetAt(unsigned int Index) const;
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
    // Where the last GetAt stopped, so that a walk by index stays linear.
    mutable CStringArrayListObject* pCursor = nullptr;
    mutable unsigned int CursorIndex = 0;
};
