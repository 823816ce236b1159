/*
 * Turns a short text into the hexadecimal form stored in configuration files and back. Encoding
 * puts a length byte in front, scrambles and then encrypts; decoding undoes these steps in
 * reverse, so both functions depend on the same key setup and the same XOR pass.
 */
#include "Common/Crypto/UserPassword.h"

#include <string>
#include <vector>

#include "Common/BuildSettings.h"
#include "Common/Crypto/CAES.h"

namespace {

constexpr int HexPerBlock = 32;

// Its own inverse: applied once before encryption and once after decryption.
void Scramble(std::vector<char>& block) {
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(static_cast<unsigned char>(block[i]) ^
                                     ((i ^ BuildSettings::PasswordScramble) & 0xFF));
}

void KeyCipher(CAES& aes) {
    aes.SetKey(CString::FromUtf8(BuildSettings::PasswordKey));
}

}  // namespace

CString EncryptUserpassword(const CString& Input) {
    const std::string plain = Input.ToUtf8();
    // The upper limit keeps the length byte below 0x80, because decoding reads it back as a signed
    // char.
    if (plain.empty() || plain.size() > static_cast<std::size_t>(MaxUserpasswordBytes))
        return CString();

    std::vector<char> block(plain.size() + 1);
    block[0] = static_cast<char>(plain.size());
    plain.copy(block.data() + 1, plain.size());
    Scramble(block);

    CAES aes;
    KeyCipher(aes);
    return aes.Encrypt(block.data(), static_cast<unsigned int>(block.size()));
}

CString DecryptUserpassword(const CString& Input) {
    const int hexLength = Input.GetLength();
    // Whole blocks only: 32 digits give 16 bytes, so block[0] exists below.
    if (hexLength == 0 || hexLength % HexPerBlock != 0) return CString();

    std::vector<char> block(static_cast<std::size_t>(hexLength / 2));
    CAES aes;
    KeyCipher(aes);
    aes.DecryptHex(Input, block.data());
    Scramble(block);

    // The length byte must point inside the decrypted bytes; anything else
    // means a wrong key or a damaged value.
    const int length = static_cast<signed char>(block[0]);
    // With one 16-byte block a length of 15 just fits behind the length byte, while 16 is refused.
    if (length < 0 || static_cast<std::size_t>(length) >= block.size()) return CString();
    return CString::FromUtf8(std::string(block.data() + 1, static_cast<std::size_t>(length)));
}
