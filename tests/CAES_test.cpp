/*
 * Checks the AES classes against published vectors, against one another and on whole files. The
 * block tests run once with table rounds forced and once on the processor's AES instructions, and
 * a second object held to the tables supplies the expected result for long runs. Inputs are fixed
 * patterns or come from seeded generators, so a failure repeats with the same bytes. The file
 * tests share one key and one temporary folder: they encrypt first, then decrypt, inspect or cut
 * short what was written.
 */
#include "Common/Crypto/CAES.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Crypto/CAesNi.h"
#include "support/TempDir.h"

namespace {

// Each value is cast to char, so one above 127 keeps its bit pattern although char may be signed.
std::string Sequence(int first, int count, int step = 1) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i * step));
    return s;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on each platform.
// Tests use this to build the same key twice; each byte is the low eight bits of one draw.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::string HexOf(const std::string& bytes) {
    return CAES::Bin2HexString(bytes.data(), static_cast<unsigned int>(bytes.size())).ToUtf8();
}

// Returns a marker text when nothing is thrown, so a comparison with the expected message fails
// with a readable reason. An exception not derived from std::exception passes through to the test
// framework.
std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// A stat that fails for whatever reason counts as "does not exist", and a link is followed to its
// target.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// FIPS-197 appendix C: plain text 00112233...ff under keys 000102... .
struct FipsVector {
    int keyLength;
    const char* cipherHex;
};
const FipsVector FipsVectors[] = {
    {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {32, "8ea2b7ca516745bfeafc49904b496089"},
};
// The last byte is 15 * 0x11 = 0xff, which gives the plain text named above.
const std::string FipsPlain = Sequence(0x00, 16, 0x11);

// Every block test runs on the table-driven rounds and on the AES
// instructions (where the processor has them).
enum class RoundPath { Table, Hardware };

// The framework builds a new fixture for each test and parameter, so a forced table path or a key
// never carries over into the next test.
class CAESPath : public ::testing::TestWithParam<RoundPath> {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running.
        if (GetParam() == RoundPath::Hardware && !CAesNi::Available())
            GTEST_SKIP() << "processor without AES instructions";
        // This comes before a test sets its key. The hardware case changes nothing here and relies
        // on the path a new object picks by itself.
        if (GetParam() == RoundPath::Table) aes.UseTablePath();
    }
    CAES aes;
};

TEST_P(CAESPath, Fips197AppendixCVectors) {
    for (const auto& v : FipsVectors) {
        SCOPED_TRACE(v.keyLength);
        // The same object takes all three key lengths in turn, so round keys left over from a
        // shorter key would show as a wrong cipher text.
        aes.MakeKey(Sequence(0, v.keyLength).data(), nullptr, v.keyLength, 16);
        // Without this check a hardware run that quietly used the tables would still produce the
        // right cipher text and pass.
        EXPECT_EQ(aes.UsesHardware(), GetParam() == RoundPath::Hardware);
        std::string cipher(16, '\0'), plain(16, '\0');
        aes.EncryptBlocks(FipsPlain.data(), &cipher[0], 1);
        EXPECT_EQ(HexOf(cipher), v.cipherHex);
        aes.DecryptBlocks(cipher.data(), &plain[0], 1);
        EXPECT_EQ(plain, FipsPlain);
    }
}

TEST_P(CAESPath, BinaryKeyAndHexTextGiveTheAes128Example) {
    // The key is passed without a length; it has 16 bytes, which is why the result is compared
    // with the first vector.
    aes.SetBinKey(Sequence(0, 16).data());
    EXPECT_EQ(aes.Encrypt(FipsPlain.data(), 16).ToUtf8(), FipsVectors[0].cipherHex);

    char cipher[16];
    unsigned int length = 0;
    aes.EncryptBinary(FipsPlain.data(), 16, cipher, &length);
    ASSERT_EQ(length, 16u);
    char plain[17];
    // The buffer has one byte more than the text, and that byte starts as 'x' so that the zero
    // found there later must come from DecryptBinary.
    plain[16] = 'x';
    aes.DecryptBinary(cipher, 16, plain, &length);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::string(plain, 16), FipsPlain);
    EXPECT_EQ(plain[16], 0) << "DecryptBinary ends its output with a zero byte";
}

// Runs of blocks (eight at a time on the AES instructions, then the rest)
// must agree with the single-block table routine, in place or not.
TEST_P(CAESPath, RunsOfBlocksAgreeWithSingleBlockRoutine) {
    aes.SetBinKey(RandomBytes(16, 1).data());
    CAES reference;
    reference.UseTablePath();
    reference.SetBinKey(RandomBytes(16, 1).data());
    // The counts lie around the group of eight: 7 is a rest alone, 8 one full group, 9 a group and
    // one block, and 37 is four groups and a rest of 5.
    for (int blocks : {1, 7, 8, 9, 17, 37}) {
        SCOPED_TRACE(blocks);
        const std::string plain = RandomBytes(16 * blocks, blocks);
        std::string expected(plain.size(), '\0');
        // Block i sits at offset 16 * i and is encrypted by itself, so the expected text is the
        // plain joining of independent blocks.
        for (int i = 0; i < blocks; ++i) reference.DefEncryptBlock(&plain[16 * i], &expected[16 * i]);
        std::string data = plain;
        // Source and destination are the same buffer, so a routine that wrote a block before it
        // had read it would fail here.
        aes.EncryptBlocks(data.data(), &data[0], blocks);
        EXPECT_EQ(data, expected);
        aes.DecryptBlocks(data.data(), &data[0], blocks);
        EXPECT_EQ(data, plain);
    }
}

// The generator gives the instances the suffixes Table and Hardware in the test report instead of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(Paths, CAESPath, ::testing::Values(RoundPath::Table, RoundPath::Hardware),
                         [](const auto& info) {
                             return info.param == RoundPath::Table ? "Table" : "Hardware";
                         });

TEST(CRijndael, AllKeyAndBlockSizesRoundTripWithTheirRoundCount) {
    // Rows are key lengths and columns block sizes of 16, 24 and 32 bytes. The count is the larger
    // of the two divided by 4, plus 6: a 24-byte key with a 32-byte block gives 32 / 4 + 6 = 14.
    const int rounds[3][3] = {{10, 12, 14}, {12, 12, 14}, {14, 14, 14}};
    for (int k = 0; k < 3; ++k) {
        for (int b = 0; b < 3; ++b) {
            const int keyLength = 16 + 8 * k, blockSize = 16 + 8 * b;
            SCOPED_TRACE(std::to_string(keyLength) + "/" + std::to_string(blockSize));
            CRijndael cipher;
            cipher.MakeKey(RandomBytes(keyLength, k).data(), nullptr, keyLength, blockSize);
            EXPECT_EQ(cipher.GetRounds(), rounds[k][b]);
            // Text seeds start at 10 while key seeds are 0 to 2, so a text never repeats the bytes
            // of a key.
            const std::string plain = RandomBytes(blockSize, 10 + b);
            std::string encrypted(blockSize, '\0'), decrypted(blockSize, '\0');
            cipher.EncryptBlock(plain.data(), &encrypted[0]);
            cipher.DecryptBlock(encrypted.data(), &decrypted[0]);
            // The round trip alone would also pass if both calls merely copied their input.
            EXPECT_NE(encrypted, plain);
            EXPECT_EQ(decrypted, plain);
        }
    }
}

TEST(CRijndael, MisuseRaisesItsText) {
    const std::string key(32, 'k');
    char block[32] = {};
    CRijndael cipher;
    // The order matters: no MakeKey call in this test succeeds, so the DecryptBlock at the end
    // shows that refused keys leave the object uninitialized.
    EXPECT_EQ(ThrownText([&] { cipher.EncryptBlock(block, block); }), "Object not Initialized");
    EXPECT_EQ(ThrownText([&] { cipher.MakeKey(nullptr, nullptr, 16, 16); }), "Empty key");
    EXPECT_EQ(ThrownText([&] { cipher.MakeKey(key.data(), nullptr, 20, 16); }),
              "Incorrect key length");
    EXPECT_EQ(ThrownText([&] { cipher.MakeKey(key.data(), nullptr, 16, 20); }),
              "Incorrect block length");
    EXPECT_EQ(ThrownText([&] { cipher.DecryptBlock(block, block); }), "Object not Initialized");
}

TEST(CAES, EncryptPadsToWholeBlocksOnly) {
    CAES aes;
    aes.SetKey(CString(L"0123456789abcdef"));
    const std::string input(33, 'x');
    // The hex length is 32 digits for each started block of 16 bytes: 16 bytes stay one block with
    // 32 digits, 17 need two with 64. A full last block gets no extra padding block, and empty
    // input gives empty text.
    const struct {
        unsigned int length;
        int hexLength;
    } cases[] = {{0, 0}, {1, 32}, {15, 32}, {16, 32}, {17, 64}, {32, 64}, {33, 96}};
    for (const auto& c : cases) {
        const std::string hex = aes.Encrypt(input.data(), c.length).ToUtf8();
        EXPECT_EQ(static_cast<int>(hex.size()), c.hexLength) << c.length;
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    // The zero padding makes "x" and "x\0" the same ciphertext.
    EXPECT_EQ(aes.Encrypt("x\0", 2), aes.Encrypt("x", 1));
}

TEST(CAES, TextInputIsItsUtf8Form) {
    CAES aes;
    aes.SetKey(CString(L"0123456789abcdef"));
    // The length 7 counts G, r, two bytes for each of the two umlaut-range letters, and e. The
    // literal is split before the e because the escape \x9f would otherwise take it in as a
    // further hex digit.
    EXPECT_EQ(aes.Encrypt(CString(L"Grüße")), aes.Encrypt("Gr\xc3\xbc\xc3\x9f" "e", 7));
    EXPECT_EQ(aes.Encrypt(CString(L"")).ToUtf8(), "");
}

TEST(CAES, TextKeyIsTheFirstSixteenUtf8Bytes) {
    const std::string plain = "sixteen byte msg";
    auto encryptWithText = [&](const wchar_t* key) {
        // A new object for each key keeps an earlier, longer key from filling up a short one.
        CAES aes;
        aes.SetKey(CString(key));
        return aes.Encrypt(plain.data(), 16);
    };
    auto encryptWithBytes = [&](const std::string& key) {
        CAES aes;
        aes.SetBinKey(key.data());
        return aes.Encrypt(plain.data(), 16);
    };
    EXPECT_EQ(encryptWithText(L"0123456789abcdef"), encryptWithBytes("0123456789abcdef"));
    EXPECT_EQ(encryptWithText(L"0123456789abcdefXYZ"), encryptWithBytes("0123456789abcdef"));
    // The first letter takes two bytes in UTF-8, so 14 of the 15 characters after it fit and the
    // final f is dropped.
    EXPECT_EQ(encryptWithText(L"ü123456789abcdef"), encryptWithBytes("\xc3\xbc" "123456789abcde"));
    // Five bytes of text are filled up with 11 zero bytes to reach 16.
    EXPECT_EQ(encryptWithText(L"short"), encryptWithBytes(std::string("short") + std::string(11, '\0')));
}

TEST(CAES, DecryptHexReadsLowerCaseOnly) {
    CAES aes;
    aes.SetKey(CString(L"0123456789abcdef"));
    const std::string plain = RandomBytes(32, 5);
    const CString hex = aes.Encrypt(plain.data(), 32);
    std::string output(32, '\0');
    aes.DecryptHex(hex, &output[0]);
    EXPECT_EQ(output, plain);

    CString upper = hex;
    upper.MakeUpper();
    // Digits alone would look the same in upper case, so this makes sure the text holds a letter.
    // The output still contains the right plain text from the first call, so the last check also
    // fails if DecryptHex leaves it alone.
    ASSERT_NE(upper, hex);
    aes.DecryptHex(upper, &output[0]);
    EXPECT_NE(output, plain);
}

TEST(CAES, HexDigits) {
    char hex[3];
    CAES::Char2Hex(0xAB, hex);
    EXPECT_STREQ(hex, "ab");
    // Reading stops at the first character that is not a lower-case hex digit and keeps what came
    // before: "9z" gives 9, not 0x90, and "g1" gives 0, not 1.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"00", 0x00}, {"a0", 0xa0}, {"ff", 0xff}, {"9z", 9}, {"0A", 0}, {"A0", 0}, {"g1", 0}};
    for (const auto& c : cases) {
        // The starting value 0x55 is none of the expected ones, so a call that stores nothing is
        // noticed.
        unsigned char value = 0x55;
        CAES::Hex2Char(c.text, value);
        EXPECT_EQ(value, c.value) << c.text;
    }
}

class CAESFile : public ::testing::Test {
protected:
    CAESFile() { aes.SetBinKey(RandomBytes(16, 99).data()); }
    std::string PathOf(const std::string& name) const { return dir.Path() + "/" + name; }
    bool Encrypt(const std::string& from, const std::string& to) {
        return aes.EncryptFile(CString::FromUtf8(PathOf(from)), CString::FromUtf8(PathOf(to)));
    }
    bool Decrypt(const std::string& from, const std::string& to) {
        return aes.DecryptFile(CString::FromUtf8(PathOf(from)), CString::FromUtf8(PathOf(to)));
    }
    TempDir dir;
    CAES aes;
};

TEST_F(CAESFile, RoundTripKeepsExactLength) {
    const struct {
        std::size_t size;
        // One block of 16 bytes goes before the content, which is rounded up to whole blocks: 1000
        // becomes 1008, 40001 becomes 40016, and an empty file is the first block alone.
        std::size_t encryptedSize;
    } cases[] = {{0, 16}, {1, 32}, {1000, 16 + 1008}, {16384, 16 + 16384}, {40001, 16 + 40016}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size));
        dir.WriteFile("plain", content);
        ASSERT_TRUE(Encrypt("plain", "plain.enc"));
        const std::string encrypted = dir.ReadFile("plain.enc");
        EXPECT_EQ(encrypted.size(), c.encryptedSize);

        std::string header(16, '\0');
        aes.DecryptBlock(encrypted.data(), &header[0]);
        std::string expectedHeader(16, '\0');
        // The first block carries the content's length, lowest byte first, then eight zero bytes:
        // 1000 is 0x3E8 and gives E8 03 00. The encrypted size alone could not tell 1000 bytes
        // from 1008.
        for (int i = 0; i < 8; ++i) expectedHeader[i] = static_cast<char>((c.size >> (8 * i)) & 0xFF);
        EXPECT_EQ(header, expectedHeader);

        ASSERT_TRUE(Decrypt("plain.enc", "restored"));
        EXPECT_EQ(dir.ReadFile("restored"), content);
    }
}

TEST_F(CAESFile, BackslashPathsAreAccepted) {
    dir.WriteFile("in", "content");
    std::string from = PathOf("in"), to = PathOf("out.enc");
    std::replace(from.begin(), from.end(), '/', '\\');
    std::replace(to.begin(), to.end(), '/', '\\');
    ASSERT_TRUE(aes.EncryptFile(CString::FromUtf8(from), CString::FromUtf8(to)));
    // Decrypting through the path with forward slashes shows that the backslash form reached the
    // same file.
    ASSERT_TRUE(Decrypt("out.enc", "out"));
    EXPECT_EQ(dir.ReadFile("out"), "content");
}

// A source that cannot be read whole leaves an existing destination as it
// was and creates no new one.
TEST_F(CAESFile, FailuresLeaveNoPartialDestination) {
    dir.WriteFile("plain", RandomBytes(1000, 3));
    ASSERT_TRUE(Encrypt("plain", "good.enc"));
    const std::string encrypted = dir.ReadFile("good.enc");
    // The whole file has 16 + 1008 bytes. This cut falls on a block boundary, so the missing part
    // shows by the length in the first block; the 10-byte file below does not even hold that
    // block.
    dir.WriteFile("truncated.enc", encrypted.substr(0, 16 + 512));
    dir.WriteFile("header-only.enc", encrypted.substr(0, 16));
    dir.WriteFile("short.enc", encrypted.substr(0, 10));
    dir.WriteFile("keep", "old content");

    for (const char* source : {"missing.enc", "truncated.enc", "header-only.enc", "short.enc"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(Decrypt(source, "new"));
        EXPECT_FALSE(FileExists(PathOf("new")));
        EXPECT_FALSE(Decrypt(source, "keep"));
        EXPECT_EQ(dir.ReadFile("keep"), "old content");
    }
    EXPECT_FALSE(Encrypt("missing", "keep"));
    EXPECT_EQ(dir.ReadFile("keep"), "old content");
    EXPECT_FALSE(Encrypt("plain", "no-such-folder/out.enc"));
    // A name UTF-8 cannot carry must not be cut down to the name of "keep".
    CString unconvertible = CString::FromUtf8(PathOf("keep"));
    unconvertible += '\xE4';
    EXPECT_FALSE(aes.EncryptFile(CString::FromUtf8(PathOf("plain")), unconvertible));
    EXPECT_EQ(dir.ReadFile("keep"), "old content");
    // The complete listing also proves that no temporary file stayed behind and that "new" was
    // never made.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"good.enc", "header-only.enc", "keep", "plain",
                                                       "short.enc", "truncated.enc"}));
}

}  // namespace
