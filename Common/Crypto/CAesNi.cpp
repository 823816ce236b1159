/*
 * Runs AES over a row of independent blocks with the processor's own instructions. Encrypt and
 * Decrypt share one routine, Run, and differ only in the round functions they pass to it. Callers
 * must ask Available first: on other architectures the two compile to empty bodies that leave the
 * output untouched.
 */
#include "Common/Crypto/CAesNi.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <wmmintrin.h>

// Allows the instructions in the marked functions alone, so the rest of the program can be built
// for processors without them.
#define AESNI_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr int Lanes = 8;

// The unaligned form, since a char pointer promises no 16-byte alignment.
AESNI_TARGET inline __m128i LoadBlock(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

AESNI_TARGET inline void StoreBlock(char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One round of kind Op over all lanes; the lanes are independent, which is
// what lets the processor overlap them.
template <__m128i (*Op)(__m128i, __m128i)>
AESNI_TARGET inline void RoundAll(__m128i (&b)[Lanes], __m128i key) {
#pragma GCC unroll 8
    for (int j = 0; j < Lanes; ++j) b[j] = Op(b[j], key);
}

// Plain functions around the intrinsics, so that they can be passed as template arguments.
AESNI_TARGET __m128i Enc(__m128i b, __m128i k) { return _mm_aesenc_si128(b, k); }
AESNI_TARGET __m128i EncLast(__m128i b, __m128i k) { return _mm_aesenclast_si128(b, k); }
AESNI_TARGET __m128i Dec(__m128i b, __m128i k) { return _mm_aesdec_si128(b, k); }
AESNI_TARGET __m128i DecLast(__m128i b, __m128i k) { return _mm_aesdeclast_si128(b, k); }
AESNI_TARGET __m128i Xor(__m128i b, __m128i k) { return _mm_xor_si128(b, k); }

template <__m128i (*Round)(__m128i, __m128i), __m128i (*Last)(__m128i, __m128i)>
AESNI_TARGET void Run(const unsigned char (*keys)[16], int rounds, const char* in, char* out,
                      std::size_t count) {
    // Room for 14 rounds plus the initial key, the most AES uses (256-bit keys); rounds must not
    // exceed 14.
    __m128i k[15];
    for (int r = 0; r <= rounds; ++r) k[r] = LoadBlock(reinterpret_cast<const char*>(keys[r]));
    // 19 blocks make two passes of eight here and three single ones below. Each pass loads its
    // blocks before it stores any, so in and out may be the same buffer.
    for (; count >= Lanes; count -= Lanes, in += 16 * Lanes, out += 16 * Lanes) {
        __m128i b[Lanes];
#pragma GCC unroll 8
        for (int j = 0; j < Lanes; ++j) b[j] = LoadBlock(in + 16 * j);
        RoundAll<Xor>(b, k[0]);
        // With 10 rounds, key 0 is mixed in first, keys 1 to 9 drive full rounds and key 10 the
        // last one, which has no column mixing.
        for (int r = 1; r < rounds; ++r) RoundAll<Round>(b, k[r]);
        RoundAll<Last>(b, k[rounds]);
#pragma GCC unroll 8
        for (int j = 0; j < Lanes; ++j) StoreBlock(out + 16 * j, b[j]);
    }
    for (; count > 0; --count, in += 16, out += 16) {
        __m128i b = _mm_xor_si128(LoadBlock(in), k[0]);
        for (int r = 1; r < rounds; ++r) b = Round(b, k[r]);
        StoreBlock(out, Last(b, k[rounds]));
    }
}

}  // namespace

bool CAesNi::Available() {
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
        return (ecx & bit_AES) != 0 && (edx & bit_SSE2) != 0;
    }();
    return available;
}

void CAesNi::Encrypt(const unsigned char (*keys)[16], int rounds, const char* in, char* out,
                     std::size_t count) {
    Run<Enc, EncLast>(keys, rounds, in, out, count);
}

void CAesNi::Decrypt(const unsigned char (*keys)[16], int rounds, const char* in, char* out,
                     std::size_t count) {
    Run<Dec, DecLast>(keys, rounds, in, out, count);
}

#else  // no AES instructions on this architecture

bool CAesNi::Available() { return false; }
void CAesNi::Encrypt(const unsigned char (*)[16], int, const char*, char*, std::size_t) {}
void CAesNi::Decrypt(const unsigned char (*)[16], int, const char*, char*, std::size_t) {}

#endif
