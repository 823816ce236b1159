/*
 * Keeps names in a singly linked list, each with the digest made when it was added. Look-ups by
 * index walk on from a remembered cursor, which Clear and the sort reset because they free or
 * reorder the entries. Const look-ups move the cursor too, so reading from several threads needs a
 * lock outside.
 */
#include "Common/Client/CStringArray.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

const std::string EmptyText;

}  // namespace

CStringArray::~CStringArray() { Clear(); }

void CStringArray::Add(const CString& Wert) { AddUtf8(Wert.ToUtf8()); }

void CStringArray::AddUtf8(const std::string& Utf8) {
    auto* entry = new CStringArrayListObject;
    entry->Content = Utf8;
    MD5.Generate(Utf8, entry->ContentMD5);
    // Appending leaves the existing entries and their positions alone, so the cursor stays valid.
    if (pLast) {
        pLast->pNext = entry;
    } else {
        pFirst = entry;
    }
    pLast = entry;
    ++AnzahlElemente;
}

CString CStringArray::GetAt(unsigned int Index) const {
    return CString::FromUtf8(GetUtf8At(Index));
}

const std::string& CStringArray::GetUtf8At(unsigned int Index) const {
    if (Index >= AnzahlElemente) return EmptyText;
    // After a look-up of entry 5, entry 7 costs two steps, while entry 3 starts again from the
    // first.
    if (!pCursor || Index < CursorIndex) {
        pCursor = pFirst;
        CursorIndex = 0;
    }
    while (CursorIndex < Index) {
        pCursor = pCursor->pNext;
        ++CursorIndex;
    }
    return pCursor->Content;
}

void CStringArray::Clear() {
    while (pFirst) {
        CStringArrayListObject* next = pFirst->pNext;
        delete pFirst;
        pFirst = next;
    }
    pLast = nullptr;
    pCursor = nullptr;
    CursorIndex = 0;
    AnzahlElemente = 0;
}

void CStringArray::SortAscendingMD5() {
    if (AnzahlElemente < 2) return;
    std::vector<CStringArrayListObject*> order;
    try {
        order.reserve(AnzahlElemente);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (auto* entry = pFirst; entry; entry = entry->pNext) order.push_back(entry);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return std::memcmp(a->ContentMD5, b->ContentMD5, 32) < 0;
    });
    for (size_t i = 0; i + 1 < order.size(); ++i) order[i]->pNext = order[i + 1];
    // The entry that is now last may still link to another one from the old order, which would
    // make the list a loop.
    order.back()->pNext = nullptr;
    pFirst = order.front();
    pLast = order.back();
    pCursor = nullptr;
    CursorIndex = 0;
}
