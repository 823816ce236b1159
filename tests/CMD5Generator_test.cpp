/*
 * Checks the MD5 generator against known digests and against itself, for text, raw bytes, files
 * and two streams fed at once. Small helpers turn bytes or wide text into a hex digest, and the
 * byte helper serves as the reference where no fixed value is given. Streaming follows one order:
 * Update as often as needed, Final once, then GenerateResult; Init starts the same object afresh.
 * Text goes through a conversion to UTF-8 in pieces of 128 characters, and several cases are built
 * around the edges of those pieces.
 */
#include "Common/Crypto/CMD5Generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/TempDir.h"

namespace {

const char* const EmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

std::string DigestOfBytes(const std::string& bytes) {
    CMD5Generator md5;
    md5.Update(reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned int>(bytes.size()));
    md5.Final();
    return md5.GenerateResult().ToUtf8();
}

std::string DigestOfText(const std::wstring& text) {
    CMD5Generator md5;
    return md5.Generate(CString(text)).ToUtf8();
}

// The seed fixes the sequence, so a failing run can be repeated with the same bytes; each byte is
// the low part of one generator value.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(CMD5Generator, Rfc1321TestSuite) {
    const struct {
        const wchar_t* text;
        const char* digest;
    } suite[] = {
        {L"", EmptyDigest},
        {L"a", "0cc175b9c0f1b6a831c399e269772661"},
        {L"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {L"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {L"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {L"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Reuse also shows that one Generate call leaves nothing behind that changes the next digest.
    CMD5Generator md5;  // one object, reused for every text
    for (const auto& v : suite) {
        char output[40];
        // Filled with x so that a missing terminator shows: the digest would run on into the x and
        // no longer compare equal.
        std::fill(std::begin(output), std::end(output), 'x');
        md5.Generate(CString(v.text), output);
        EXPECT_STREQ(output, v.digest);
        EXPECT_EQ(md5.Generate(CString(v.text)).ToUtf8(), v.digest);
        std::fill(std::begin(output), std::end(output), 'x');
        md5.Generate(CString(v.text).ToUtf8(), output);
        EXPECT_STREQ(output, v.digest);
    }
}

// Bytes already in UTF-8 form are hashed as they stand, also where they are
// no UTF-8 at all (values from Python's hashlib).
TEST(CMD5Generator, Utf8BytesAreHashedAsTheyStand) {
    const std::pair<std::string, const char*> cases[] = {
        {"Gr\xC3\xBC\xC3\x9F" "e", "49c5f675b49037b6044b803ac9d1a6d7"},
        {"\xFF", "00594fd4f42ba43fc1ca0427a0576295"},
        {std::string(100, 'x'), "aed563ecafb4bcc5654c597a421547b2"},  // two blocks
    };
    CMD5Generator md5;
    for (const auto& [bytes, digest] : cases) {
        // Exactly 32 hex digits and the terminator, the least room Generate needs for its output.
        char output[33];
        md5.Generate(bytes, output);
        EXPECT_STREQ(output, digest) << bytes;
    }
}

TEST(CMD5Generator, StreamingInAnyPiecesEqualsOneShot) {
    const std::string data = RandomBytes(5000, 7);
    const std::string expected = DigestOfBytes(data);
    CMD5Generator md5;
    // The sizes lie around the 64-byte block of MD5, so pieces end just before, on and just after
    // a block edge, and 1000 spans several blocks in one call.
    for (std::size_t piece : {1, 55, 56, 63, 64, 65, 1000}) {
        // Final has closed the previous round's digest, so the object must be started again before
        // it takes more data.
        md5.Init();
        for (std::size_t pos = 0; pos < data.size(); pos += piece) {
            // The last piece is what remains: with pieces of 64, 5000 bytes make 78 full pieces
            // and one of 8.
            const std::size_t n = std::min(piece, data.size() - pos);
            md5.Update(reinterpret_cast<const unsigned char*>(data.data() + pos),
                       static_cast<unsigned int>(n));
        }
        md5.Final();
        EXPECT_EQ(md5.GenerateResult().ToUtf8(), expected) << piece;
    }
}

TEST(CMD5Generator, TextIsHashedAsItsUtf8Bytes) {
    EXPECT_EQ(DigestOfText(L"Grüße"), "49c5f675b49037b6044b803ac9d1a6d7");

    // 300 characters of one to four bytes each: the pieces of 128
    // characters must not show in the digest.
    std::wstring text;
    std::string utf8;
    const std::pair<wchar_t, const char*> mix[] = {
        {L'a', "a"}, {L'ü', "\xc3\xbc"}, {L'€', "\xe2\x82\xac"}, {L'\U0001F600', "\xf0\x9f\x98\x80"}};
    // 75 rounds of the four characters give 300 characters and 75 * (1 + 2 + 3 + 4) = 750 bytes,
    // converted as pieces of 128, 128 and 44 characters.
    for (int i = 0; i < 300; ++i) {
        text.push_back(mix[i % 4].first);
        utf8 += mix[i % 4].second;
    }
    EXPECT_EQ(DigestOfText(text), DigestOfBytes(utf8));
}

// A character without a multibyte form ends its 128-character piece; the
// next piece is still taken, unless a piece yields nothing at all.
TEST(CMD5Generator, UnconvertibleCharacterSkipsRestOfItsPiece) {
    const wchar_t bad = static_cast<wchar_t>(-28);  // a narrow byte 0xE4 taken as a character
    // 5 + 1 + 122 characters fill the first piece exactly, so the b's are lost with it and the ten
    // c's form the second piece.
    std::wstring text = std::wstring(5, L'a') + bad + std::wstring(122, L'b') + std::wstring(10, L'c');
    EXPECT_EQ(DigestOfText(text), DigestOfBytes("aaaaa" + std::string(10, 'c')));

    // Here the bad character comes first, so the first piece yields no bytes and hashing ends
    // before the c's are reached.
    std::wstring leading = bad + std::wstring(127, L'b') + std::wstring(10, L'c');
    EXPECT_EQ(DigestOfText(leading), EmptyDigest);
}

TEST(CMD5Generator, FileDigests) {
    TempDir dir;
    const std::string data = RandomBytes(200000, 11);
    dir.WriteFile("data.bin", data);
    dir.WriteFile("empty", "");
    std::string backslashed = dir.Path() + "/data.bin";
    // The same file named with backslashes must be found too, hence the same digest is expected
    // below.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

    CMD5Generator md5;
    EXPECT_EQ(md5.GenerateFileHash(CString::FromUtf8(dir.Path() + "/data.bin")).ToUtf8(),
              DigestOfBytes(data));
    EXPECT_EQ(md5.GenerateFileHash(CString::FromUtf8(backslashed)).ToUtf8(), DigestOfBytes(data));
    EXPECT_EQ(md5.GenerateFileHash(CString::FromUtf8(dir.Path() + "/empty")).ToUtf8(), EmptyDigest);
    // A file that cannot be read gives an empty string, which a caller can tell from the digest of
    // an empty file above.
    EXPECT_EQ(md5.GenerateFileHash(CString::FromUtf8(dir.Path() + "/missing")).ToUtf8(), "");
    EXPECT_EQ(md5.GenerateFileHash(CString::FromUtf8(dir.Path())).ToUtf8(), "")
        << "a folder has no file digest";
}

}  // namespace

// Two digests fed side by side, in pieces of every kind on either side and
// one stream ending long before the other (values from Python's hashlib).
TEST(CMD5Generator, TwoDigestsFedSideBySide) {
    const std::string as(1000000, 'a');
    std::string cycle(300001, '\0');
    // The pattern repeats every 251 bytes, which does not divide evenly into 64-byte blocks, so
    // neighbouring blocks differ and a swapped or repeated block would change the digest.
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = static_cast<char>(i % 251);
    const std::pair<std::size_t, std::size_t> pieces[] = {
        {1, 1}, {63, 65}, {64, 64}, {4096, 1000}, {65543, 63999}, {as.size(), cycle.size()}};
    for (const auto& [first, second] : pieces) {
        CMD5Generator a, b;
        for (std::size_t i = 0, j = 0; i < as.size() || j < cycle.size();) {
            // Once a stream has ended its length stays 0 while the other goes on, so UpdateTwo
            // must accept an empty side; with pieces of 1 the second stream ends after 300001 of
            // 1000000 calls.
            const std::size_t n = std::min(first, as.size() - i);
            const std::size_t m = std::min(second, cycle.size() - j);
            CMD5Generator::UpdateTwo(a, reinterpret_cast<const unsigned char*>(as.data() + i), n,
                                     b, reinterpret_cast<const unsigned char*>(cycle.data() + j),
                                     m);
            i += n;
            j += m;
        }
        a.Final();
        b.Final();
        EXPECT_EQ(a.GenerateResult().ToUtf8(), "7707d6ae4e027c70eea2a935c2296f21") << first;
        EXPECT_EQ(b.GenerateResult().ToUtf8(), "482459cc906060c322f6f4b859215a18") << second;
    }
}
