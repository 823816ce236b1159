// MD5 digests (RFC 1321) as 32 lower-case hexadecimal characters: of texts
// (their UTF-8 form), of whole files, and of data streamed piece by piece
// with Init, Update..., Final, GenerateResult. UpdateTwo feeds two digests
// at once in little more than the time of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common_Linux/CString.h"

class CMD5Generator {
public:
    CMD5Generator();

    void Init();
    void Update(const unsigned char* input, unsigned int inputLen);
    // First.Update(A, ALength) and Second.Update(B, BLength), their blocks
    // hashed side by side (two different digests).
    static void UpdateTwo(CMD5Generator& First, const unsigned char* A, std::size_t ALength,
                          CMD5Generator& Second, const unsigned char* B, std::size_t BLength);
    // Finishes the digest into digestRaw / digestChars and clears the
    // running state; Init starts the next digest.
    void Final();
    CString GenerateResult() const;

    // Output receives 32 hexadecimal characters and a zero byte.
    void Generate(const CString& Input, char* Output);
    // The same for a text already in its UTF-8 form: its bytes as they are.
    void Generate(const std::string& Utf8, char* Output);
    CString Generate(const CString& Input);
    // The digests of two byte strings, taken side by side, into two outputs
    // of 32 hexadecimal characters and a zero byte each.
    static void GenerateTwo(const unsigned char* A, std::size_t ALength, char* AOutput,
                            const unsigned char* B, std::size_t BLength, char* BOutput);
    // The empty text when the file cannot be opened or read.
    CString GenerateFileHash(const CString& Filename);

private:
    struct MD5Context {
        std::uint32_t state[4];
        std::uint32_t count[2];  // message length in bits, low word first
        unsigned char buffer[64];
    };

    // Counts Length more bytes and completes the block begun in the buffer;
    // returns how many bytes of Input that took.
    std::size_t Begin(const unsigned char* Input, std::size_t Length);
    // Whole blocks of Input into the state, the rest into the (empty) buffer.
    void Rest(const unsigned char* Input, std::size_t Length);

    static void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);
    static void MD5TransformTwo(std::uint32_t state[4], const unsigned char block[64],
                                std::uint32_t state2[4], const unsigned char block2[64]);
    static void Encode(unsigned char* output, const std::uint32_t* input, unsigned int len);
    static void Decode(std::uint32_t* output, const unsigned char* input, unsigned int len);

    CString Stringbuffer;
    MD5Context context{};
    unsigned char digestRaw[16] = {};
    char digestChars[33] = {};
};
