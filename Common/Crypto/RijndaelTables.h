// Compile-time construction of the Rijndael tables: arithmetic in GF(2^8)
// with the polynomial x^8 + x^4 + x^3 + x + 1, the S-box and the combined
// round tables. Building them from the field rules instead of pasting
// thousands of hexadecimal words keeps them checkable at a glance.
#pragma once

#include <array>
#include <cstdint>

namespace RijndaelTables {

using ByteTable = std::array<std::uint8_t, 256>;
using WordTable = std::array<std::uint32_t, 256>;

constexpr std::uint8_t XTime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Powers of the generator 3: alog[i] = 3^i.
constexpr ByteTable MakeAlog() {
    ByteTable alog{};
    alog[0] = 1;
    for (int i = 1; i < 256; ++i) alog[i] = static_cast<std::uint8_t>(alog[i - 1] ^ XTime(alog[i - 1]));
    return alog;
}

constexpr ByteTable MakeLog(const ByteTable& alog) {
    ByteTable log{};
    for (int i = 0; i < 255; ++i) log[alog[i]] = static_cast<std::uint8_t>(i);
    return log;
}

constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b, const ByteTable& alog, const ByteTable& log) {
    if (a == 0 || b == 0) return 0;
    return alog[(log[a] + log[b]) % 255];
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// Multiplicative inverse followed by the affine transformation.
constexpr ByteTable MakeS(const ByteTable& alog, const ByteTable& log) {
    ByteTable s{};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t inv = i == 0 ? 0 : alog[(255 - log[i]) % 255];
        s[i] = static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^
                                         Rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr ByteTable Invert(const ByteTable& s) {
    ByteTable si{};
    for (int i = 0; i < 256; ++i) si[s[i]] = static_cast<std::uint8_t>(i);
    return si;
}

// Word with the bytes (c0*x, c1*x, c2*x, c3*x), most significant first.
constexpr std::uint32_t Column(std::uint8_t x, const std::uint8_t (&c)[4], const ByteTable& alog,
                               const ByteTable& log) {
    return static_cast<std::uint32_t>(Mul(c[0], x, alog, log)) << 24 |
           static_cast<std::uint32_t>(Mul(c[1], x, alog, log)) << 16 |
           static_cast<std::uint32_t>(Mul(c[2], x, alog, log)) << 8 |
           static_cast<std::uint32_t>(Mul(c[3], x, alog, log));
}

// First column table of a mixing matrix, applied after the byte map sub
// (or directly to the byte when sub is null).
constexpr WordTable MakeColumnTable(const ByteTable* sub, const std::uint8_t (&c)[4],
                                    const ByteTable& alog, const ByteTable& log) {
    WordTable t{};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t x = sub ? (*sub)[i] : static_cast<std::uint8_t>(i);
        t[i] = Column(x, c, alog, log);
    }
    return t;
}

// The tables for the following columns are the first one rotated right.
constexpr WordTable RotateRight(const WordTable& t, int bits) {
    WordTable r{};
    for (int i = 0; i < 256; ++i) r[i] = (t[i] >> bits) | (t[i] << (32 - bits));
    return r;
}

constexpr std::array<std::uint8_t, 30> MakeRcon() {
    std::array<std::uint8_t, 30> rcon{};
    rcon[0] = 1;
    for (int i = 1; i < 30; ++i) rcon[i] = XTime(rcon[i - 1]);
    return rcon;
}

inline constexpr std::uint8_t MixColumns[4] = {2, 1, 1, 3};
inline constexpr std::uint8_t InvMixColumns[4] = {14, 9, 13, 11};

}  // namespace RijndaelTables
