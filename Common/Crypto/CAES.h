// AES-128 as every part of the system uses it: a 16-byte key, 16-byte
// blocks each encrypted on its own (no chaining), the last block filled up
// with zero bytes, ciphertext as lower-case hexadecimal where it must be
// text, and one layout for encrypted files:
//
//   offset 0   one block: the plain length as 64-bit little endian + 8 zeros
//   offset 16  the content, block by block, the last block zero-padded
//
// Output buffers are the caller's: 16 bytes per started input block, plus
// one for DecryptBinary's terminating zero byte.
#pragma once

#include "Common/Crypto/CRijndael.h"
#include "Common_Linux/CString.h"

class CAES : public CRijndael {
public:
    static constexpr unsigned int BlockSize = 16;

    // Keys with the first 16 bytes of the UTF-8 form of Key; a shorter key
    // text is filled up with zero bytes.
    void SetKey(const CString& Key);
    void SetBinKey(const char* Key);

    // The first min(Length, 16) bytes, zero-padded, as one encrypted block.
    void EncryptCharArray(const char* Input, unsigned int Length, char* output);
    void EncryptBinary(const char* Input, unsigned int InputLength, char* Output,
                       unsigned int* OutputLenght);
    CString Encrypt(const char* Input, unsigned int Length);
    // The UTF-8 form up to its first zero byte.
    CString Encrypt(const CString& Input);

    using CRijndael::DecryptBlock;
    // Whole blocks only (a trailing partial block is ignored); writes a zero
    // byte after them. *OutputLenght excludes that byte; padding stays.
    void DecryptBinary(const char* Input, unsigned int InputLength, char* Output,
                       unsigned int* OutputLenght);
    // Lower-case hexadecimal, 32 characters per block; 16 bytes per block
    // to output, no terminating zero. A trailing partial block is ignored.
    void DecryptHex(const CString& cipher, char* output);

    // Both write the destination whole or not at all and return whether
    // they did; an existing destination is replaced only on success.
    bool EncryptFile(const CString& SourceFilename, const CString& DestinationFilename);
    // Fails on a source that is shorter than its header promises.
    bool DecryptFile(const CString& SourceFilename, const CString& DestinationFilename);

    static void Char2Hex(unsigned char ch, char* szHex);
    // Two digits '0'-'9', 'a'-'f'; any other character ends the conversion
    // with the value built so far.
    static void Hex2Char(const char* szHex, unsigned char& rch);
    // UTF-8 form with a terminating zero; output holds 4 bytes per character + 1.
    static void CString2CharStr(const CString& input, char* output);
    static CString Bin2HexString(const char* input, unsigned int length);

private:
    static constexpr unsigned int FilePiece = 16384;  // a multiple of the block size
};
