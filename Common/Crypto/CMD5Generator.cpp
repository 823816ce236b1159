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

// One step of RFC 1321: a = b + ((a + Fn(b, c, d) + x + ac) <<< s). b is
// the value the step before computed, so everything that does not need it
// (a, the message word, the constant, and the part of Fn made of c and d)
// is added first, off the chain that runs through b. G's two terms have no
// bit in common, so G = (b & d) | (c & ~d) is also their sum.
template <int Shift>
inline std::uint32_t Rotl(std::uint32_t x) { return (x << Shift) | (x >> (32 - Shift)); }

template <int Shift>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t ac) {
    const std::uint32_t early = a + x + ac;
    a = b + Rotl<Shift>(early + (d ^ (b & (c ^ d))));
}

template <int Shift>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t ac) {
    const std::uint32_t early = a + x + ac + (c & ~d);
    a = b + Rotl<Shift>(early + (b & d));
}

template <int Shift>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t ac) {
    const std::uint32_t early = a + x + ac;
    a = b + Rotl<Shift>(early + (b ^ (c ^ d)));
}

template <int Shift>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t ac) {
    const std::uint32_t early = a + x + ac;
    a = b + Rotl<Shift>(early + (c ^ (b | ~d)));
}

// Converts the characters [start, start + TextPiece) of text to multibyte
// form until one cannot be converted; returns the number of bytes.
std::size_t ConvertPiece(const std::wstring& text, std::size_t start, char* bytes) {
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
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void CMD5Generator::Update(const unsigned char* input, unsigned int inputLen) {
    unsigned int index = (context.count[0] >> 3) & 0x3F;
    const std::uint32_t bits = static_cast<std::uint32_t>(inputLen) << 3;
    context.count[0] += bits;
    if (context.count[0] < bits) ++context.count[1];
    context.count[1] += static_cast<std::uint32_t>(inputLen) >> 29;

    const unsigned int partLen = 64 - index;
    unsigned int i = 0;
    if (inputLen >= partLen) {
        std::memcpy(&context.buffer[index], input, partLen);
        MD5Transform(context.state, context.buffer);
        for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(context.state, &input[i]);
        index = 0;
    }
    std::memcpy(&context.buffer[index], &input[i], inputLen - i);
}

void CMD5Generator::Final() {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    Encode(bits, context.count, 8);
    const unsigned int index = (context.count[0] >> 3) & 0x3F;
    const unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    Update(padding, padLen);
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
        if (n == 0 || total >= size) break;
    }
    Final();
    return GenerateResult();
}

void CMD5Generator::Encode(unsigned char* output, const std::uint32_t* input, unsigned int len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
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
    std::memcpy(output, input, len);
#else
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4)
        output[i] = static_cast<std::uint32_t>(input[j]) |
                    static_cast<std::uint32_t>(input[j + 1]) << 8 |
                    static_cast<std::uint32_t>(input[j + 2]) << 16 |
                    static_cast<std::uint32_t>(input[j + 3]) << 24;
#endif
}

void CMD5Generator::MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);

    StepF<7>(a, b, c, d, x[0], 0xd76aa478);
    StepF<12>(d, a, b, c, x[1], 0xe8c7b756);
    StepF<17>(c, d, a, b, x[2], 0x242070db);
    StepF<22>(b, c, d, a, x[3], 0xc1bdceee);
    StepF<7>(a, b, c, d, x[4], 0xf57c0faf);
    StepF<12>(d, a, b, c, x[5], 0x4787c62a);
    StepF<17>(c, d, a, b, x[6], 0xa8304613);
    StepF<22>(b, c, d, a, x[7], 0xfd469501);
    StepF<7>(a, b, c, d, x[8], 0x698098d8);
    StepF<12>(d, a, b, c, x[9], 0x8b44f7af);
    StepF<17>(c, d, a, b, x[10], 0xffff5bb1);
    StepF<22>(b, c, d, a, x[11], 0x895cd7be);
    StepF<7>(a, b, c, d, x[12], 0x6b901122);
    StepF<12>(d, a, b, c, x[13], 0xfd987193);
    StepF<17>(c, d, a, b, x[14], 0xa679438e);
    StepF<22>(b, c, d, a, x[15], 0x49b40821);

    StepG<5>(a, b, c, d, x[1], 0xf61e2562);
    StepG<9>(d, a, b, c, x[6], 0xc040b340);
    StepG<14>(c, d, a, b, x[11], 0x265e5a51);
    StepG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x[5], 0xd62f105d);
    StepG<9>(d, a, b, c, x[10], 0x02441453);
    StepG<14>(c, d, a, b, x[15], 0xd8a1e681);
    StepG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x[9], 0x21e1cde6);
    StepG<9>(d, a, b, c, x[14], 0xc33707d6);
    StepG<14>(c, d, a, b, x[3], 0xf4d50d87);
    StepG<20>(b, c, d, a, x[8], 0x455a14ed);
    StepG<5>(a, b, c, d, x[13], 0xa9e3e905);
    StepG<9>(d, a, b, c, x[2], 0xfcefa3f8);
    StepG<14>(c, d, a, b, x[7], 0x676f02d9);
    StepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

    StepH<4>(a, b, c, d, x[5], 0xfffa3942);
    StepH<11>(d, a, b, c, x[8], 0x8771f681);
    StepH<16>(c, d, a, b, x[11], 0x6d9d6122);
    StepH<23>(b, c, d, a, x[14], 0xfde5380c);
    StepH<4>(a, b, c, d, x[1], 0xa4beea44);
    StepH<11>(d, a, b, c, x[4], 0x4bdecfa9);
    StepH<16>(c, d, a, b, x[7], 0xf6bb4b60);
    StepH<23>(b, c, d, a, x[10], 0xbebfbc70);
    StepH<4>(a, b, c, d, x[13], 0x289b7ec6);
    StepH<11>(d, a, b, c, x[0], 0xeaa127fa);
    StepH<16>(c, d, a, b, x[3], 0xd4ef3085);
    StepH<23>(b, c, d, a, x[6], 0x04881d05);
    StepH<4>(a, b, c, d, x[9], 0xd9d4d039);
    StepH<11>(d, a, b, c, x[12], 0xe6db99e5);
    StepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
    StepH<23>(b, c, d, a, x[2], 0xc4ac5665);

    StepI<6>(a, b, c, d, x[0], 0xf4292244);
    StepI<10>(d, a, b, c, x[7], 0x432aff97);
    StepI<15>(c, d, a, b, x[14], 0xab9423a7);
    StepI<21>(b, c, d, a, x[5], 0xfc93a039);
    StepI<6>(a, b, c, d, x[12], 0x655b59c3);
    StepI<10>(d, a, b, c, x[3], 0x8f0ccc92);
    StepI<15>(c, d, a, b, x[10], 0xffeff47d);
    StepI<21>(b, c, d, a, x[1], 0x85845dd1);
    StepI<6>(a, b, c, d, x[8], 0x6fa87e4f);
    StepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x[6], 0xa3014314);
    StepI<21>(b, c, d, a, x[13], 0x4e0811a1);
    StepI<6>(a, b, c, d, x[4], 0xf7537e82);
    StepI<10>(d, a, b, c, x[11], 0xbd3af235);
    StepI<15>(c, d, a, b, x[2], 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x[9], 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
