/*
 * Copies text while turning control characters and invalid bytes into visible "\xNN" forms. Escape
 * returns plain printable ASCII unchanged, and otherwise goes on from the first byte that needs a
 * closer look, asking SequenceLength about each byte from 0x80 up.
 */
#include "Common_Linux/CEscapedText.h"

namespace {

bool IsContinuation(unsigned char Byte) { return (Byte & 0xC0) == 0x80; }

bool IsControlByte(unsigned char Byte) { return Byte < 0x20 || Byte == 0x7F; }

void AppendEscaped(std::string& Out, unsigned char Byte) {
    static const char Hex[] = "0123456789abcdef";
    Out += "\\x";
    Out += Hex[Byte >> 4];
    Out += Hex[Byte & 0x0F];
}

}  // namespace

std::size_t CEscapedText::SequenceLength(const unsigned char* Bytes, std::size_t Available) {
    if (Available == 0) return 0;
    const unsigned char lead = Bytes[0];
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;  // range of the second byte, narrowed where
    unsigned char high = 0xBF; // the lead alone would allow invalid forms
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so no byte beyond Available is read. E0 80 80 fails because 80
    // is below A0, and ED A0 80 because A0 is above 9F.
    if (Available < length || Bytes[1] < low || Bytes[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(Bytes[i])) return 0;
    }
    return length;
}

std::string CEscapedText::Escape(const std::string& Bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::size_t size = Bytes.size();
    std::size_t i = 0;
    while (i < size && data[i] < 0x80 && !IsControlByte(data[i])) ++i;
    if (i == size) return Bytes;  // the common case: plain printable ASCII

    std::string out(Bytes, 0, i);
    out.reserve(size + 16);
    while (i < size) {
        const unsigned char byte = data[i];
        if (byte < 0x80) {
            if (IsControlByte(byte))
                AppendEscaped(out, byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::size_t length = SequenceLength(data + i, size - i);
        if (length == 0) {
            // Just one byte is given up, and the scan resumes at the next, so a valid character
            // after a broken lead survives: the bytes C3 41 become "\xc3A".
            AppendEscaped(out, byte);
            ++i;
        } else if (byte == 0xC2 && data[i + 1] <= 0x9F) {  // a C1 control
            // U+0080 to U+009F are encoded as C2 80 to C2 9F; U+0085 comes out as "\xc2\x85".
            AppendEscaped(out, byte);
            AppendEscaped(out, data[i + 1]);
            i += 2;
        } else {
            out.append(Bytes, i, length);
            i += length;
        }
    }
    return out;
}
