// Properties of CString's UTF-8 conversions and of the log escaping, on
// arbitrary bytes:
//  - FromUtf8 takes a prefix: the UTF-8 form of what it took starts the
//    bytes; FromUtf8Exact is true exactly when that prefix is everything
//    (and then there is no NUL), and always for strictly valid UTF-8;
//  - text of Unicode scalar values (no NUL) survives ToUtf8 / FromUtf8;
//  - the escaped form of any bytes is strictly valid UTF-8 without control
//    characters, and escaping it again changes nothing.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common_Linux/CEscapedText.h"
#include "Common_Linux/CString.h"

namespace {

bool StrictlyValid(const std::string& Bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(Bytes.data());
    for (std::size_t i = 0; i < Bytes.size();) {
        const std::size_t n = CEscapedText::SequenceLength(data + i, Bytes.size() - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void CheckDecoding(const std::string& Bytes) {
    const CString taken = CString::FromUtf8(Bytes);
    const std::string back = taken.ToUtf8();
    if (Bytes.compare(0, back.size(), back) != 0) std::abort();  // not a prefix

    CString exact;
    const bool isExact = CString::FromUtf8Exact(Bytes, exact);
    if (!(exact == taken)) std::abort();
    if (isExact != (back == Bytes)) std::abort();
    if (isExact && Bytes.find('\0') != std::string::npos) std::abort();
    const bool hasNul = Bytes.find('\0') != std::string::npos;
    if (StrictlyValid(Bytes) && !hasNul && !isExact) std::abort();
}

// Four bytes at a time read as a code point, folded into the scalar values.
void CheckRoundTrip(const std::uint8_t* Data, std::size_t Size) {
    std::wstring text;
    for (std::size_t i = 0; i + 4 <= Size; i += 4) {
        std::uint32_t c = Data[i] | Data[i + 1] << 8 | Data[i + 2] << 16 |
                          static_cast<std::uint32_t>(Data[i + 3]) << 24;
        c %= 0x110000;
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        text.push_back(static_cast<wchar_t>(c));
    }
    const CString original(text);
    CString back;
    if (!CString::FromUtf8Exact(original.ToUtf8(), back) || !(back == original)) std::abort();
}

void CheckEscaping(const std::string& Bytes) {
    const std::string escaped = CEscapedText::Escape(Bytes);
    if (!StrictlyValid(escaped)) std::abort();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c == 0xC2 && static_cast<unsigned char>(escaped[i + 1]) <= 0x9F) std::abort();  // C1
    }
    if (CEscapedText::Escape(escaped) != escaped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    CheckDecoding(bytes);
    CheckRoundTrip(Data, Size);
    CheckEscaping(bytes);
    return 0;
}
