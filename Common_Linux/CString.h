// The one text type of both programs: wide characters (UTF-32 code points)
// converted to and from UTF-8 at every file, wire and log boundary.
//
// Two narrowing paths exist and must not be confused:
//  - ToUnicode / FromUnicode (and ToUtf8 / FromUtf8) go through the locale's
//    multibyte conversion, which main() sets to UTF-8. Paths, XML content and
//    anything that may hold non-ASCII characters take this path.
//  - toChar (and the conversion to char*) keeps the low 8 bits of every
//    character. It is exact for ASCII only: host names, URLs, digests.
#pragma once

#include <string>

class CString {
public:
    static constexpr int FormatLimit = 262144;  // characters Format may produce

    CString() = default;
    CString(const wchar_t* wert);  // NOLINT: implicit, like the literals it stands for
    explicit CString(std::wstring wert);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    ~CString() = default;

    CString& operator=(const CString& wert);
    CString& operator=(CString&& wert) noexcept;
    CString& operator=(const wchar_t* wert);
    // One character per byte, each byte taken as a signed 8-bit value
    // (0x80..0xFF become -128..-1). No UTF-8 decoding takes place.
    CString& operator=(const char* wert);
    CString& operator+=(const CString& wert);
    CString& operator+=(char wert);  // the byte as a signed 8-bit value
    void Empty();
    void Append(const CString& wert);
    void Insert(unsigned int Index, const CString& wert);

    int GetLength() const;
    bool IsEmpty() const;
    char GetAt(int Index) const;  // low 8 bits; Index must be in range
    int Find(const CString& FindWhat) const;
    int Find(const CString& FindWhat, int StartIndex) const;
    bool operator==(const wchar_t* wert) const;
    bool operator!=(const wchar_t* wert) const;
    bool operator==(const CString& wert) const;
    bool operator!=(const CString& wert) const;
    bool operator<(const CString& wert) const;
    bool operator>(const CString& wert) const;
    // Leading white space, optional sign, digits; the rest is ignored.
    // Throws std::invalid_argument without a number, std::out_of_range
    // outside the signed 32-bit range.
    int ToInt() const;

    CString Left(int length) const;
    CString Right(int length) const;
    CString Mid(unsigned int StartIndex, unsigned int Count) const;

    // printf-style formatting in which "%s" takes a wide string (normally
    // toWChar() of a CString) and "%c" a wide character.
    void Format(const wchar_t* format, ...);
    // Replaces occurrences until none is left, each pass searching from the
    // start. An empty SearchFor changes nothing; when ReplaceWith contains
    // SearchFor (repeating would never end) one left-to-right pass is made.
    void Replace(const CString& SearchFor, const CString& ReplaceWith);
    void Trim();
    void Trim(wchar_t Zeichen);
    CString MakeLower();
    CString MakeUpper();

    wchar_t* toWChar();
    const wchar_t* toWChar() const;
    operator wchar_t*();
    operator const wchar_t*() const;
    std::wstring toString() const;
    // Low byte of every character, kept in StringBuffer until the next call.
    char* toChar() const;
    operator char*() const;

    // Writes the UTF-8 form, NUL-terminated, into the caller's buffer, which
    // must hold up to four bytes per character plus one. Stops silently at
    // the first character that cannot be encoded.
    void ToUnicode(char* buffer) const;
    // Replaces the text by the decoded UTF-8 bytes; stops silently at the
    // first invalid or incomplete sequence.
    void FromUnicode(const char* buffer);
    std::string ToUtf8() const;  // ToUnicode without a caller buffer
    static CString FromUtf8(const std::string& bytes);
    // FromUtf8 that tells whether it took every byte: false, with out
    // holding the text before the fault, when the bytes are not valid UTF-8
    // (or hold a NUL), where FromUtf8 would cut the text short silently.
    static bool FromUtf8Exact(const std::string& bytes, CString& out);

    // Every occurrence of fnd in a copy of orig replaced by repl, left to
    // right; inserted text is never searched again.
    static std::wstring Replace(const std::wstring& orig, const std::wstring& fnd,
                                const std::wstring& repl);

private:
    std::wstring Buffer;
    mutable std::string StringBuffer;
};
