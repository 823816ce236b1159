// The compression function of MD5 (RFC 1321) over one 64-byte block, and
// over two blocks of two separate streams at once. One stream is a chain of
// dependent steps that leaves most of the processor's arithmetic units idle;
// the steps of a second, independent stream fill them, so two blocks side by
// side cost little more than one. Both forms run the same 64 steps, listed
// once below.
#include "Common/Crypto/CMD5Generator.h"

#include <cstdint>

namespace {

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

inline void AddInto(std::uint32_t state[4], std::uint32_t a, std::uint32_t b, std::uint32_t c,
                    std::uint32_t d) {
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// The 64 steps: function, shift, the registers in the roles a, b, c, d,
// the message word and the constant.
#define MD5_STEPS(STEP) \
    /* round 1 */ \
    STEP(F, 7, a, b, c, d, 0, 0xd76aa478) \
    STEP(F, 12, d, a, b, c, 1, 0xe8c7b756) \
    STEP(F, 17, c, d, a, b, 2, 0x242070db) \
    STEP(F, 22, b, c, d, a, 3, 0xc1bdceee) \
    STEP(F, 7, a, b, c, d, 4, 0xf57c0faf) \
    STEP(F, 12, d, a, b, c, 5, 0x4787c62a) \
    STEP(F, 17, c, d, a, b, 6, 0xa8304613) \
    STEP(F, 22, b, c, d, a, 7, 0xfd469501) \
    STEP(F, 7, a, b, c, d, 8, 0x698098d8) \
    STEP(F, 12, d, a, b, c, 9, 0x8b44f7af) \
    STEP(F, 17, c, d, a, b, 10, 0xffff5bb1) \
    STEP(F, 22, b, c, d, a, 11, 0x895cd7be) \
    STEP(F, 7, a, b, c, d, 12, 0x6b901122) \
    STEP(F, 12, d, a, b, c, 13, 0xfd987193) \
    STEP(F, 17, c, d, a, b, 14, 0xa679438e) \
    STEP(F, 22, b, c, d, a, 15, 0x49b40821) \
    /* round 2 */ \
    STEP(G, 5, a, b, c, d, 1, 0xf61e2562) \
    STEP(G, 9, d, a, b, c, 6, 0xc040b340) \
    STEP(G, 14, c, d, a, b, 11, 0x265e5a51) \
    STEP(G, 20, b, c, d, a, 0, 0xe9b6c7aa) \
    STEP(G, 5, a, b, c, d, 5, 0xd62f105d) \
    STEP(G, 9, d, a, b, c, 10, 0x02441453) \
    STEP(G, 14, c, d, a, b, 15, 0xd8a1e681) \
    STEP(G, 20, b, c, d, a, 4, 0xe7d3fbc8) \
    STEP(G, 5, a, b, c, d, 9, 0x21e1cde6) \
    STEP(G, 9, d, a, b, c, 14, 0xc33707d6) \
    STEP(G, 14, c, d, a, b, 3, 0xf4d50d87) \
    STEP(G, 20, b, c, d, a, 8, 0x455a14ed) \
    STEP(G, 5, a, b, c, d, 13, 0xa9e3e905) \
    STEP(G, 9, d, a, b, c, 2, 0xfcefa3f8) \
    STEP(G, 14, c, d, a, b, 7, 0x676f02d9) \
    STEP(G, 20, b, c, d, a, 12, 0x8d2a4c8a) \
    /* round 3 */ \
    STEP(H, 4, a, b, c, d, 5, 0xfffa3942) \
    STEP(H, 11, d, a, b, c, 8, 0x8771f681) \
    STEP(H, 16, c, d, a, b, 11, 0x6d9d6122) \
    STEP(H, 23, b, c, d, a, 14, 0xfde5380c) \
    STEP(H, 4, a, b, c, d, 1, 0xa4beea44) \
    STEP(H, 11, d, a, b, c, 4, 0x4bdecfa9) \
    STEP(H, 16, c, d, a, b, 7, 0xf6bb4b60) \
    STEP(H, 23, b, c, d, a, 10, 0xbebfbc70) \
    STEP(H, 4, a, b, c, d, 13, 0x289b7ec6) \
    STEP(H, 11, d, a, b, c, 0, 0xeaa127fa) \
    STEP(H, 16, c, d, a, b, 3, 0xd4ef3085) \
    STEP(H, 23, b, c, d, a, 6, 0x04881d05) \
    STEP(H, 4, a, b, c, d, 9, 0xd9d4d039) \
    STEP(H, 11, d, a, b, c, 12, 0xe6db99e5) \
    STEP(H, 16, c, d, a, b, 15, 0x1fa27cf8) \
    STEP(H, 23, b, c, d, a, 2, 0xc4ac5665) \
    /* round 4 */ \
    STEP(I, 6, a, b, c, d, 0, 0xf4292244) \
    STEP(I, 10, d, a, b, c, 7, 0x432aff97) \
    STEP(I, 15, c, d, a, b, 14, 0xab9423a7) \
    STEP(I, 21, b, c, d, a, 5, 0xfc93a039) \
    STEP(I, 6, a, b, c, d, 12, 0x655b59c3) \
    STEP(I, 10, d, a, b, c, 3, 0x8f0ccc92) \
    STEP(I, 15, c, d, a, b, 10, 0xffeff47d) \
    STEP(I, 21, b, c, d, a, 1, 0x85845dd1) \
    STEP(I, 6, a, b, c, d, 8, 0x6fa87e4f) \
    STEP(I, 10, d, a, b, c, 15, 0xfe2ce6e0) \
    STEP(I, 15, c, d, a, b, 6, 0xa3014314) \
    STEP(I, 21, b, c, d, a, 13, 0x4e0811a1) \
    STEP(I, 6, a, b, c, d, 4, 0xf7537e82) \
    STEP(I, 10, d, a, b, c, 11, 0xbd3af235) \
    STEP(I, 15, c, d, a, b, 2, 0x2ad7d2bb) \
    STEP(I, 21, b, c, d, a, 9, 0xeb86d391)

}  // namespace

void CMD5Generator::MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);
#define ONE_STEP(Fn, Shift, A, B, C, D, Word, Constant) \
    Step##Fn<Shift>(A, B, C, D, x[Word], Constant);
    MD5_STEPS(ONE_STEP)
#undef ONE_STEP
    AddInto(state, a, b, c, d);
}

// The same steps for two streams, interleaved step by step: the second
// stream's registers carry a 2.
void CMD5Generator::MD5TransformTwo(std::uint32_t state[4], const unsigned char block[64],
                                    std::uint32_t state2[4], const unsigned char block2[64]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    std::uint32_t a2 = state2[0], b2 = state2[1], c2 = state2[2], d2 = state2[3], x2[16];
    Decode(x, block, 64);
    Decode(x2, block2, 64);
#define TWO_STEPS(Fn, Shift, A, B, C, D, Word, Constant) \
    Step##Fn<Shift>(A, B, C, D, x[Word], Constant);     \
    Step##Fn<Shift>(A##2, B##2, C##2, D##2, x2[Word], Constant);
    MD5_STEPS(TWO_STEPS)
#undef TWO_STEPS
    AddInto(state, a, b, c, d);
    AddInto(state2, a2, b2, c2, d2);
}

#undef MD5_STEPS
