/*
 * Turns keys, memory buffers, text and whole files into AES blocks and back, on top of the block
 * routines inherited from CRijndael. A key has to be set before the cipher calls. Text goes out
 * through EncryptBinary and Bin2HexString and comes back through DecryptHex; files run piece by
 * piece through EncryptBinary or DecryptBinary, from a CInputFile to a CAtomicFile. Zero padding
 * does not record where the data ended, so a file carries its length in a header block, while for
 * buffers the caller must keep it.
 */
#include "Common/Crypto/CAES.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Crypto/CInputFile.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

constexpr char HexDigits[] = "0123456789abcdef";
constexpr mode_t NewFileMode = 0600;  // plain or encrypted user data: owner only

// Lowest byte first on any machine: 300 (0x12C) becomes 2C 01 followed by fourteen zero bytes.
void PutLength(char* block, std::uint64_t length) {
    std::memset(block, 0, CAES::BlockSize);
    for (int i = 0; i < 8; ++i) block[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

std::uint64_t GetLength(const char* block) {
    std::uint64_t length = 0;
    // Starts at the highest byte, so 2C 01 00... ends with 0x01 << 8 | 0x2C = 300. The unsigned
    // cast keeps a byte of 0x80 or more from being sign-extended over the bits above it.
    for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(block[i]);
    return length;
}

// A wide character as the byte Hex2Char looks at; nothing outside ASCII is a digit.
char Narrow(wchar_t c) { return (c >= 0 && c < 0x80) ? static_cast<char>(c) : '?'; }

// The source, then a temporary file beside the destination that replaces
// it on Commit; a source that cannot be read creates nothing.
bool OpenBoth(const CString& sourceName, const CString& destinationName, CInputFile& source,
              CAtomicFile& destination) {
    const std::string target = CInputFile::PathOf(destinationName);
    return source.Open(sourceName) && !target.empty() &&
           destination.Open(CAtomicFile::ExistingMode(target, NewFileMode));
}

// pwrite leaves the descriptor's file position alone; a short write counts as a failure.
bool WriteAt(int fd, const char* data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset) == static_cast<ssize_t>(size);
}

}  // namespace

void CAES::SetKey(const CString& Key) {
    char key[BlockSize] = {};
    const std::string utf8 = Key.ToUtf8();
    std::memcpy(key, utf8.data(), std::min<std::size_t>(utf8.size(), BlockSize));
    MakeKey(key, sm_chain0, BlockSize, BlockSize);
}

void CAES::SetBinKey(const char* Key) { MakeKey(Key, sm_chain0, BlockSize, BlockSize); }

void CAES::EncryptCharArray(const char* Input, unsigned int Length, char* output) {
    char block[BlockSize] = {};
    // The copy keeps the cipher from reading past a short input; Length 0 encrypts a block of
    // zeros.
    std::memcpy(block, Input, std::min(Length, BlockSize));
    EncryptBlock(block, output);
}

void CAES::EncryptBinary(const char* Input, unsigned int InputLength, char* Output,
                         unsigned int* OutputLenght) {
    // 20 bytes make one whole block and a padded second one from the 4 left over, 32 bytes in all.
    // A multiple of 16 gets no extra block, and length 0 writes nothing.
    const unsigned int whole = InputLength / BlockSize;
    EncryptBlocks(Input, Output, whole);
    unsigned int out = whole * BlockSize;
    if (InputLength % BlockSize != 0) {
        EncryptCharArray(Input + out, InputLength % BlockSize, Output + out);
        out += BlockSize;
    }
    *OutputLenght = out;
}

CString CAES::Encrypt(const char* Input, unsigned int Length) {
    // Rounded up to the size EncryptBinary fills: 20 gives 35 / 16 * 16 = 32.
    std::vector<char> cipher((Length + BlockSize - 1) / BlockSize * BlockSize);
    unsigned int written = 0;
    EncryptBinary(Input, Length, cipher.data(), &written);
    return Bin2HexString(cipher.data(), written);
}

CString CAES::Encrypt(const CString& Input) {
    std::string utf8 = Input.ToUtf8();
    utf8.resize(std::strlen(utf8.c_str()));
    return Encrypt(utf8.data(), static_cast<unsigned int>(utf8.size()));
}

void CAES::DecryptBinary(const char* Input, unsigned int InputLength, char* Output,
                         unsigned int* OutputLenght) {
    const unsigned int whole = InputLength / BlockSize;
    DecryptBlocks(Input, Output, whole);
    // 40 bytes of input give two blocks, the zero byte at Output[32] and a length of 32.
    Output[whole * BlockSize] = 0;
    *OutputLenght = whole * BlockSize;
}

void CAES::DecryptHex(const CString& cipher, char* output) {
    const std::wstring text = cipher.toString();
    char block[BlockSize];
    // 70 characters hold two blocks of 32; the 6 left over are skipped.
    for (std::size_t pos = 0; pos + 2 * BlockSize <= text.size(); pos += 2 * BlockSize) {
        for (unsigned int i = 0; i < BlockSize; ++i) {
            // Without Narrow a wide character could be cut down to a digit: U+0130 would lose its
            // upper byte and pass as '0'.
            const char pair[2] = {Narrow(text[pos + 2 * i]), Narrow(text[pos + 2 * i + 1])};
            unsigned char byte = 0;
            Hex2Char(pair, byte);
            block[i] = static_cast<char>(byte);
        }
        DecryptBlock(block, output);
        output += BlockSize;
    }
}

bool CAES::EncryptFile(const CString& SourceFilename, const CString& DestinationFilename) {
    CInputFile source;
    CAtomicFile destination(CInputFile::PathOf(DestinationFilename));
    if (!OpenBoth(SourceFilename, DestinationFilename, source, destination)) return false;

    // The header is written last, with the number of bytes actually read,
    // so header and content agree even if the source changes meanwhile.
    char header[BlockSize] = {};
    // Holds the header's place, so that the content starts at offset 16.
    if (!destination.Write(header, BlockSize)) return false;
    char plain[FilePiece];
    char cipher[FilePiece];
    std::uint64_t total = 0;
    for (;;) {
        // ReadFull comes back short only at the end of the file and FilePiece is a multiple of 16,
        // so only the last piece can be padded: 20010 bytes go out as 16384 and 3626, the latter
        // filled up to 3632.
        const long n = source.ReadFull(plain, FilePiece);
        if (n < 0) return false;
        if (n == 0) break;
        unsigned int written = 0;
        EncryptBinary(plain, static_cast<unsigned int>(n), cipher, &written);
        if (!destination.Write(cipher, written)) return false;
        total += static_cast<std::uint64_t>(n);
    }
    PutLength(plain, total);
    EncryptBlock(plain, header);
    // The header must be written before Commit, which puts the file in the destination's place.
    return WriteAt(destination.Descriptor(), header, BlockSize, 0) && destination.Commit();
}

bool CAES::DecryptFile(const CString& SourceFilename, const CString& DestinationFilename) {
    CInputFile source;
    CAtomicFile destination(CInputFile::PathOf(DestinationFilename));
    if (!OpenBoth(SourceFilename, DestinationFilename, source, destination)) return false;

    char cipher[FilePiece];
    // One byte more than a piece, for the zero that DecryptBinary appends.
    char plain[FilePiece + 1];
    if (source.ReadFull(cipher, BlockSize) != static_cast<long>(BlockSize)) return false;
    DecryptBlock(cipher, plain);
    // Counts plain bytes, not cipher bytes; a length of 0 skips the loop and commits an empty
    // file.
    std::uint64_t remaining = GetLength(plain);
    while (remaining > 0) {
        const long n = source.ReadFull(cipher, FilePiece);
        if (n <= 0) return false;  // read error, or shorter than the header says
        unsigned int decrypted = 0;
        DecryptBinary(cipher, static_cast<unsigned int>(n), plain, &decrypted);
        // Cuts off the padding: with 32 bytes decrypted and 20 remaining, 20 are kept. A piece
        // shorter than one block decrypts to nothing, so keep is 0 and the call fails.
        const auto keep = static_cast<unsigned int>(std::min<std::uint64_t>(decrypted, remaining));
        if (keep == 0 || !destination.Write(plain, keep)) return false;
        remaining -= keep;
    }
    return destination.Commit();
}

// szHex needs room for three characters: 0xA7 becomes 'a', '7' and the terminating zero.
void CAES::Char2Hex(unsigned char ch, char* szHex) {
    szHex[0] = HexDigits[ch >> 4];
    szHex[1] = HexDigits[ch & 0x0F];
    szHex[2] = 0;
}

// "a7" gives 10, then 10 * 16 + 7 = 167; "A7" stops at its first character and leaves 0.
void CAES::Hex2Char(const char* szHex, unsigned char& rch) {
    rch = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = szHex[i];
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else {
            return;
        }
        rch = static_cast<unsigned char>(rch * 16 + value);
    }
}

void CAES::CString2CharStr(const CString& input, char* output) {
    if (input.IsEmpty()) {
        output[0] = 0;
        return;
    }
    input.ToUnicode(output);
}

CString CAES::Bin2HexString(const char* input, unsigned int length) {
    std::wstring text;
    text.reserve(2 * static_cast<std::size_t>(length));
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        Char2Hex(static_cast<unsigned char>(input[i]), hex);
        text.push_back(static_cast<wchar_t>(hex[0]));
        text.push_back(static_cast<wchar_t>(hex[1]));
    }
    return CString(std::move(text));
}
