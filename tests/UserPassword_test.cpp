#include "Common/Crypto/UserPassword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/BuildSettings.h"
#include "Common/Crypto/CAES.h"

namespace {

// A password of exactly `bytes` UTF-8 bytes that mixes one- to four-byte
// characters ("a", "ä", "€", "😀") and pads with ASCII where needed.
std::string MixedPassword(int bytes) {
    static const char* const pieces[] = {"a", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < bytes; ++i) {
        const std::string piece = pieces[i % 4];
        text += text.size() + piece.size() <= static_cast<std::size_t>(bytes) ? piece : "z";
    }
    return text;
}

std::vector<unsigned char> DecryptRaw(const CString& hex) {
    std::vector<unsigned char> block(static_cast<std::size_t>(hex.GetLength() / 2));
    CAES aes;
    aes.SetKey(CString::FromUtf8(BuildSettings::PasswordKey));
    aes.DecryptHex(hex, reinterpret_cast<char*>(block.data()));
    return block;
}

CString EncryptRaw(std::vector<char> block) {
    CAES aes;
    aes.SetKey(CString::FromUtf8(BuildSettings::PasswordKey));
    return aes.Encrypt(block.data(), static_cast<unsigned int>(block.size()));
}

unsigned char Mask(std::size_t i) {
    return static_cast<unsigned char>((i ^ BuildSettings::PasswordScramble) & 0xFF);
}

TEST(UserPassword, RoundTripsEveryLengthWithStoredLength) {
    for (int n = 1; n <= MaxUserpasswordBytes; ++n) {
        const std::string plain = MixedPassword(n);
        ASSERT_EQ(plain.size(), static_cast<std::size_t>(n));
        const CString encoded = EncryptUserpassword(CString::FromUtf8(plain));
        EXPECT_EQ(encoded.GetLength(), 32 * ((n + 1 + 15) / 16)) << n;
        EXPECT_EQ(DecryptUserpassword(encoded).ToUtf8(), plain) << n;
    }
}

TEST(UserPassword, StoredLayoutIsLengthThenScrambledUtf8) {
    const std::string plain = "p\xC3\xA4ss";  // "päss", 5 bytes
    const CString encoded = EncryptUserpassword(CString::FromUtf8(plain));
    for (int i = 0; i < encoded.GetLength(); ++i) {
        const wchar_t c = encoded.toWChar()[i];
        EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')) << i;
    }
    const std::vector<unsigned char> block = DecryptRaw(encoded);
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(block[0] ^ Mask(0), plain.size());
    for (std::size_t i = 1; i <= plain.size(); ++i)
        EXPECT_EQ(block[i] ^ Mask(i), static_cast<unsigned char>(plain[i - 1])) << i;
    for (std::size_t i = plain.size() + 1; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST(UserPassword, EmptyAndTooLongGiveEmptyText) {
    EXPECT_TRUE(EncryptUserpassword(CString()).IsEmpty());
    EXPECT_TRUE(DecryptUserpassword(CString()).IsEmpty());
    EXPECT_TRUE(EncryptUserpassword(CString::FromUtf8(std::string(128, 'x'))).IsEmpty());
    // 126 ASCII bytes plus one two-byte character: 128 bytes.
    EXPECT_TRUE(EncryptUserpassword(CString::FromUtf8(std::string(126, 'x') + "\xC3\xA4")).IsEmpty());
}

// A length byte that points past the decrypted bytes, or a negative one,
// must not be believed.
TEST(UserPassword, InconsistentValuesDecryptToEmptyText) {
    auto scrambledBlock = [](unsigned char lengthByte, std::size_t size) {
        std::vector<char> block(size, 'x');
        block[0] = static_cast<char>(lengthByte);
        for (std::size_t i = 0; i < size; ++i)
            block[i] = static_cast<char>(static_cast<unsigned char>(block[i]) ^ Mask(i));
        return block;
    };
    const CString cases[] = {
        EncryptRaw(scrambledBlock(16, 16)),   // one block, length 16 needs 17 bytes
        EncryptRaw(scrambledBlock(31, 16)),   // below the hex length, beyond the bytes
        EncryptRaw(scrambledBlock(0x90, 16)),  // negative as a signed byte
        CString(L"0123456789abcdef"),          // not a whole block
        EncryptUserpassword(L"secret").Left(31),
    };
    for (const CString& hex : cases) EXPECT_TRUE(DecryptUserpassword(hex).IsEmpty()) << hex.toChar();

    // Highest consistent length of one block.
    EXPECT_EQ(DecryptUserpassword(EncryptRaw(scrambledBlock(15, 16))).ToUtf8(), std::string(15, 'x'));
}

}  // namespace
