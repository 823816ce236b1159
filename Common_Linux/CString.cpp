/*
 * Holds wide text in one std::wstring, Buffer, which editing calls change in place and queries
 * read. Text becomes bytes in two ways: wcrtomb and mbrtowc follow the process's current locale,
 * while toChar cuts each character to its low byte and keeps the result in StringBuffer, so even
 * this const call writes to the object. Bad ranges in searches and slices give -1 or an empty
 * text, not an exception.
 */
#include "Common_Linux/CString.h"

#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

CString::CString(const wchar_t* wert) : Buffer(wert) {}

CString::CString(std::wstring wert) : Buffer(std::move(wert)) {}

CString& CString::operator=(const CString& wert) {
    Buffer = wert.Buffer;
    return *this;
}

CString& CString::operator=(CString&& wert) noexcept {
    Buffer = std::move(wert.Buffer);
    return *this;
}

CString& CString::operator=(const wchar_t* wert) {
    Buffer = wert;
    return *this;
}

CString& CString::operator=(const char* wert) {
    Buffer.clear();
    // The cast keeps the sign, so byte 0xE4 is stored as -28; GetAt and toChar mask with 0xFF and
    // give 0xE4 back.
    for (const char* p = wert; *p != '\0'; ++p) Buffer.push_back(static_cast<signed char>(*p));
    return *this;
}

CString& CString::operator+=(const CString& wert) {
    Buffer += wert.Buffer;
    return *this;
}

CString& CString::operator+=(char wert) {
    Buffer.push_back(static_cast<signed char>(wert));
    return *this;
}

void CString::Empty() { Buffer.clear(); }

void CString::Append(const CString& wert) { Buffer += wert.Buffer; }

void CString::Insert(unsigned int Index, const CString& wert) {
    // An index past the end appends, since std::wstring::insert would throw: 9 in a text of 4
    // characters becomes 4.
    if (Index > Buffer.size()) Index = static_cast<unsigned int>(Buffer.size());
    Buffer.insert(Index, wert.Buffer);
}

int CString::GetLength() const { return static_cast<int>(Buffer.size()); }

bool CString::IsEmpty() const { return Buffer.empty(); }

char CString::GetAt(int Index) const { return static_cast<char>(Buffer[Index] & 0xFF); }

int CString::Find(const CString& FindWhat) const { return Find(FindWhat, 0); }

int CString::Find(const CString& FindWhat, int StartIndex) const {
    if (StartIndex < 0 || StartIndex > GetLength()) return -1;
    const auto pos = Buffer.find(FindWhat.Buffer, static_cast<size_t>(StartIndex));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

bool CString::operator==(const wchar_t* wert) const { return Buffer == wert; }
bool CString::operator!=(const wchar_t* wert) const { return !(*this == wert); }
bool CString::operator==(const CString& wert) const { return Buffer == wert.Buffer; }
bool CString::operator!=(const CString& wert) const { return Buffer != wert.Buffer; }
bool CString::operator<(const CString& wert) const { return Buffer < wert.Buffer; }
bool CString::operator>(const CString& wert) const { return Buffer > wert.Buffer; }

int CString::ToInt() const { return std::stoi(Buffer, nullptr, 10); }

CString CString::Left(int length) const {
    if (length < 0 || length > GetLength()) return CString();
    return CString(Buffer.substr(0, static_cast<size_t>(length)));
}

CString CString::Right(int length) const {
    if (length < 0 || length > GetLength()) return CString();
    return CString(Buffer.substr(Buffer.size() - static_cast<size_t>(length)));
}

CString CString::Mid(unsigned int StartIndex, unsigned int Count) const {
    const unsigned int end = StartIndex + Count;  // 32-bit sum, as callers expect
    // The sum can wrap, so StartIndex is tested by itself as well; substr would throw past the
    // end. For "abcdef", Mid(2, 0xFFFFFFFF) has end = 1, passes both tests, and substr cuts Count
    // to the rest: "cdef".
    if (end > Buffer.size() || StartIndex > Buffer.size()) return CString();
    return CString(Buffer.substr(StartIndex, Count));
}

namespace {

// Formats into a growing buffer; vswprintf reports -1 when the output does not
// fit, so the buffer doubles up to the limit. Past the limit the text is empty.
std::wstring FormatWide(const wchar_t* format, va_list args) {
    std::vector<wchar_t> out(512);
    for (;;) {
        va_list copy;
        // vswprintf uses up the list it reads, so each try needs its own copy of args.
        va_copy(copy, args);
        const int n = vswprintf(out.data(), out.size(), format, copy);
        va_end(copy);
        if (n >= 0) return std::wstring(out.data(), static_cast<size_t>(n));
        // Sizes tried are 512, 2048, 8192, 32768, 131072 and at last 262145, which is FormatLimit
        // characters and the terminator. A conversion error also gives -1 and ends here with an
        // empty text.
        if (out.size() > static_cast<size_t>(CString::FormatLimit)) return std::wstring();
        out.resize(std::min<size_t>(out.size() * 4, CString::FormatLimit + 1));
    }
}

}  // namespace

void CString::Format(const wchar_t* format, ...) {
    // Only the bare two-character forms are rewritten: "%5s" reaches vswprintf as written, where
    // plain s means a char string.
    std::wstring rewritten = Replace(format, L"%c", L"%lc");
    rewritten = Replace(rewritten, L"%s", L"%ls");
    va_list args;
    va_start(args, format);
    std::wstring text = FormatWide(rewritten.c_str(), args);
    va_end(args);
    // Buffer is replaced only now, so the arguments may point into it, as in s.Format(L"%s!",
    // s.toWChar()).
    Buffer = std::move(text);
}

std::wstring CString::Replace(const std::wstring& orig, const std::wstring& fnd,
                              const std::wstring& repl) {
    if (fnd.empty()) return orig;
    std::wstring out;
    size_t from = 0;
    // The search resumes behind the match in orig, never in out: "aaa" with "aa" replaced by "b"
    // gives "b", then from = 2 finds nothing more and the tail makes it "ba".
    for (size_t pos = orig.find(fnd); pos != std::wstring::npos; pos = orig.find(fnd, from)) {
        out.append(orig, from, pos - from);
        out += repl;
        from = pos + fnd.size();
    }
    out.append(orig, from, std::wstring::npos);
    return out;
}

void CString::Replace(const CString& SearchFor, const CString& ReplaceWith) {
    if (SearchFor.Buffer.empty()) return;
    // A replacement that contains the searched text would never end.
    if (ReplaceWith.Buffer.find(SearchFor.Buffer) != std::wstring::npos) {
        Buffer = Replace(Buffer, SearchFor.Buffer, ReplaceWith.Buffer);
        return;
    }
    size_t pos;
    // Restarting at the front catches matches that a replacement has just formed: with two spaces
    // replaced by one, a run of four shrinks to three, two, then one.
    while ((pos = Buffer.find(SearchFor.Buffer)) != std::wstring::npos)
        Buffer.replace(pos, SearchFor.Buffer.size(), ReplaceWith.Buffer);
}

void CString::Trim() { Trim(L' '); }

void CString::Trim(wchar_t Zeichen) {
    const auto first = Buffer.find_first_not_of(Zeichen);
    // Nothing but Zeichen, or no text at all; substr would throw at npos.
    if (first == std::wstring::npos) {
        Buffer.clear();
        return;
    }
    const auto last = Buffer.find_last_not_of(Zeichen);
    Buffer = Buffer.substr(first, last - first + 1);
}

// One character maps to one, by the current locale, so the length never changes. The object itself
// is altered and the caller gets a copy.
CString CString::MakeLower() {
    for (auto& c : Buffer) c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    return *this;
}

CString CString::MakeUpper() {
    for (auto& c : Buffer) c = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
    return *this;
}

wchar_t* CString::toWChar() { return Buffer.data(); }
const wchar_t* CString::toWChar() const { return Buffer.c_str(); }
CString::operator wchar_t*() { return Buffer.data(); }
CString::operator const wchar_t*() const { return Buffer.c_str(); }

std::wstring CString::toString() const { return Buffer; }

char* CString::toChar() const {
    StringBuffer.clear();
    for (wchar_t c : Buffer) {
        const char low = static_cast<char>(c & 0xFF);
        // A character such as U+0100 has a zero low byte and ends the text here, like a real NUL.
        if (low == '\0') break;
        StringBuffer.push_back(low);
    }
    return StringBuffer.data();
}

CString::operator char*() const { return toChar(); }

std::string CString::ToUtf8() const {
    std::string out;
    out.reserve(Buffer.size());
    std::mbstate_t state{};
    char scratch[16];
    for (wchar_t c : Buffer) {
        const size_t n = wcrtomb(scratch, c, &state);
        if (n == static_cast<size_t>(-1) || n < 1) break;
        out.append(scratch, n);
    }
    return out;
}

void CString::ToUnicode(char* buffer) const {
    const std::string bytes = ToUtf8();
    bytes.copy(buffer, bytes.size());
    buffer[bytes.size()] = '\0';
}

void CString::FromUnicode(const char* buffer) {
    std::wstring out;
    std::mbstate_t state{};
    size_t remaining = std::char_traits<char>::length(buffer);
    const char* p = buffer;
    while (remaining > 0) {
        wchar_t c;
        const size_t n = mbrtowc(&c, p, remaining, &state);
        // As size_t, -1 and -2 exceed any remaining length, so one comparison covers both.
        if (n == 0 || n > remaining) break;  // invalid (-1), incomplete (-2) or NUL
        out.push_back(c);
        p += n;
        remaining -= n;
    }
    Buffer = std::move(out);
}

CString CString::FromUtf8(const std::string& bytes) {
    CString s;
    s.FromUnicode(bytes.c_str());
    return s;
}

bool CString::FromUtf8Exact(const std::string& bytes, CString& out) {
    // c_str() is read up to its first NUL: the five bytes "ab", NUL, "cd" decode to "ab", whose
    // two bytes differ from the five given.
    out.FromUnicode(bytes.c_str());
    // What was taken encodes to exactly the bytes given, or it fell short.
    return out.ToUtf8() == bytes;
}
