/*
 * Computes MD5 digests of texts, byte strings, files and streamed pieces. All input passes through
 * Begin, which counts it and completes a partly filled block, and then Rest, which hashes whole
 * blocks and buffers the tail. The state, the bit count and the buffer live in context, so the
 * instance Generate methods and GenerateFileHash, which start with Init, drop a stream in progress
 * on the same object. Final pads, writes the hexadecimal text and zeroes context.
 */
#include "Common/Crypto/CMD5Generator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "Common/Crypto/CInputFile.h"

namespace {

constexpr unsigned int TextPiece = 128;   // characters converted and fed at a time
constexpr unsigned int FilePiece = 65536;

// Converts the characters [start, start + TextPiece) of text to multibyte
// form until one cannot be converted; returns the number of bytes.
std::size_t ConvertPiece(const std::wstring& text, std::size_t start, char* bytes) {
    // A fresh conversion state for each piece means that nothing carries over from a piece that
    // ended early.
    std::mbstate_t state{};
    std::size_t size = 0;
    const std::size_t end = std::min(text.size(), start + TextPiece);
    for (std::size_t i = start; i < end; ++i) {
        const std::size_t n = std::wcrtomb(bytes + size, text[i], &state);
        if (n == static_cast<std::size_t>(-1)) break;
        size += n;
    }
    return size;
}

}  // namespace

CMD5Generator::CMD5Generator() { Init(); }

void CMD5Generator::Init() {
    // The buffer needs no clearing: a zero count makes it empty, and its bytes are written before
    // they are read.
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void CMD5Generator::Update(const unsigned char* input, unsigned int inputLen) {
    const std::size_t taken = Begin(input, inputLen);
    Rest(input + taken, inputLen - taken);
}

void CMD5Generator::UpdateTwo(CMD5Generator& First, const unsigned char* A, std::size_t ALength,
                              CMD5Generator& Second, const unsigned char* B,
                              std::size_t BLength) {
    // After Begin each stream either stands at a block boundary or has no input left. Pairs run
    // until the shorter stream has less than a block. With empty buffers, 200 and 100 bytes give
    // one pair; Rest then hashes two more blocks of the first and buffers 8 bytes, and buffers 36
    // bytes of the second.
    const std::size_t a = First.Begin(A, ALength);
    const std::size_t b = Second.Begin(B, BLength);
    A += a;
    ALength -= a;
    B += b;
    BLength -= b;
    for (; ALength >= 64 && BLength >= 64; A += 64, ALength -= 64, B += 64, BLength -= 64)
        MD5TransformTwo(First.context.state, A, Second.context.state, B);
    First.Rest(A, ALength);
    Second.Rest(B, BLength);
}

std::size_t CMD5Generator::Begin(const unsigned char* Input, std::size_t Length) {
    // The fill level comes from the bit count, so it must be read before the count moves on: after
    // 100 bytes the count is 800 bits, and 100 & 63 gives 36 buffered bytes.
    const unsigned int index = (context.count[0] >> 3) & 0x3F;
    // Adding in 64 bits carries from the low word into the high one; beyond 64 bits the length
    // wraps, as RFC 1321 allows.
    const std::uint64_t bits =
        ((static_cast<std::uint64_t>(context.count[1]) << 32) | context.count[0]) +
        (static_cast<std::uint64_t>(Length) << 3);
    context.count[0] = static_cast<std::uint32_t>(bits);
    context.count[1] = static_cast<std::uint32_t>(bits >> 32);
    // With an empty buffer the input is left to Rest, which hashes whole blocks in place without
    // copying. Returning on zero length also keeps a null Input away from memcpy.
    if (index == 0 || Length == 0) return 0;
    // With 36 bytes buffered, an input of 100 gives up 28 to complete the block, while an input of
    // 10 is taken whole and leaves the block open.
    const std::size_t part = std::min<std::size_t>(64 - index, Length);
    std::memcpy(&context.buffer[index], Input, part);
    if (index + part == 64) MD5Transform(context.state, context.buffer);
    return part;
}

void CMD5Generator::Rest(const unsigned char* Input, std::size_t Length) {
    std::size_t i = 0;
    for (; i + 64 <= Length; i += 64) MD5Transform(context.state, Input + i);
    // The tail goes to the start of the buffer, so the buffer must be empty whenever bytes are
    // left. When Begin took everything, Length is 0 and the open block stays as it is.
    if (i < Length) std::memcpy(context.buffer, Input + i, Length - i);
}

void CMD5Generator::Final() {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // The length is saved before padding, because the Update calls below add to the count as well.
    Encode(bits, context.count, 8);
    const unsigned int index = (context.count[0] >> 3) & 0x3F;
    // Padding brings the fill to 56 bytes, leaving 8 for the length. A fill of 36 takes 20 bytes;
    // a fill of 60 takes 60 and spills into another block. The result lies between 1 and 64, so
    // the padding array is long enough, and the 0x80 byte goes in even at a fill of 56.
    const unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    Update(padding, padLen);
    // These 8 bytes complete the last block, so the state read next is final.
    Update(bits, 8);
    Encode(digestRaw, context.state, 16);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        digestChars[2 * i] = hex[digestRaw[i] >> 4];
        digestChars[2 * i + 1] = hex[digestRaw[i] & 0x0F];
    }
    digestChars[32] = 0;
    std::memset(&context, 0, sizeof context);
}

// Reads the text left by the last Final; before any Final it is empty, as digestChars starts
// zeroed.
CString CMD5Generator::GenerateResult() const {
    return CString(std::wstring(digestChars, digestChars + std::strlen(digestChars)));
}

// The text is fed in pieces of 128 characters. A piece ends early at a
// character that has no multibyte form, and the rest of that piece is
// skipped; a piece that yields no byte at all ends the text. For ordinary
// text this is simply the digest of its UTF-8 bytes.
void CMD5Generator::Generate(const CString& Input, char* Output) {
    Init();
    const std::wstring text = Input.toString();
    // wcrtomb writes at most MB_LEN_MAX bytes per character, so a full piece fits.
    char bytes[TextPiece * MB_LEN_MAX];
    for (std::size_t start = 0; start < text.size(); start += TextPiece) {
        const std::size_t size = ConvertPiece(text, start, bytes);
        if (size == 0) break;
        Update(reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned int>(size));
    }
    Final();
    std::memcpy(Output, digestChars, sizeof digestChars);
}

void CMD5Generator::Generate(const std::string& Utf8, char* Output) {
    Init();
    Update(reinterpret_cast<const unsigned char*>(Utf8.data()),
           static_cast<unsigned int>(Utf8.size()));
    Final();
    std::memcpy(Output, digestChars, sizeof digestChars);
}

void CMD5Generator::GenerateTwo(const unsigned char* A, std::size_t ALength, char* AOutput,
                                const unsigned char* B, std::size_t BLength, char* BOutput) {
    CMD5Generator first, second;
    UpdateTwo(first, A, ALength, second, B, BLength);
    first.Final();
    second.Final();
    std::memcpy(AOutput, first.digestChars, sizeof first.digestChars);
    std::memcpy(BOutput, second.digestChars, sizeof second.digestChars);
}

CString CMD5Generator::Generate(const CString& Input) {
    char digest[33];
    Generate(Input, digest);
    Stringbuffer = CString(std::wstring(digest, digest + 32));
    return Stringbuffer;
}

// The size is taken when the file is opened; a file that grows meanwhile is
// hashed up to the first piece that reaches that size.
CString CMD5Generator::GenerateFileHash(const CString& Filename) {
    Init();
    CInputFile file;
    if (!file.Open(Filename)) return CString();
    const long long size = file.Size();
    char piece[FilePiece];
    long long total = 0;
    for (;;) {
        const long n = file.ReadFull(piece, FilePiece);
        if (n < 0) return CString();
        if (n > 0) Update(reinterpret_cast<const unsigned char*>(piece), static_cast<unsigned int>(n));
        total += n;
        // The size test comes after the read, so an empty file takes one read and gives the digest
        // of no bytes. With full reads, 100000 bytes arrive as 65536 and 34464.
        if (n == 0 || total >= size) break;
    }
    Final();
    return GenerateResult();
}

void CMD5Generator::Encode(unsigned char* output, const std::uint32_t* input, unsigned int len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // MD5 stores words low byte first, which is this machine's own layout. The loop below does the
    // same on other machines: 0x67452301 becomes 01 23 45 67. len is in bytes and must be a
    // multiple of 4.
    std::memcpy(output, input, len);
#else
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
#endif
}

void CMD5Generator::Decode(std::uint32_t* output, const unsigned char* input, unsigned int len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Blocks are read straight from the caller's data at any address; memcpy needs no alignment,
    // unlike a cast to a word pointer.
    std::memcpy(output, input, len);
#else
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4)
        output[i] = static_cast<std::uint32_t>(input[j]) |
                    static_cast<std::uint32_t>(input[j + 1]) << 8 |
                    static_cast<std::uint32_t>(input[j + 2]) << 16 |
                    static_cast<std::uint32_t>(input[j + 3]) << 24;
#endif
}
