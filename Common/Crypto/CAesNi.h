// AES rounds on the processor's AES instructions (x86 AES-NI), eight
// independent blocks in flight so that the pipelined instructions stay busy.
// The round keys come from CRijndael's key expansion as byte rows; decryption
// takes the reversed rows with the inverse column mixing already applied.
#pragma once

#include <cstddef>

class CAesNi {
public:
    // True when the processor (and the build target) offers the instructions.
    static bool Available();

    // count blocks of 16 bytes, keys holding rounds + 1 rows.
    static void Encrypt(const unsigned char (*keys)[16], int rounds, const char* in, char* out,
                        std::size_t count);
    static void Decrypt(const unsigned char (*keys)[16], int rounds, const char* in, char* out,
                        std::size_t count);
};
