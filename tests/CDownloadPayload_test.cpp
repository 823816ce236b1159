// The download frames byte by byte: layouts written out by hand, digests
// against RFC 1321's test values, and the name counts that travel modulo 256.
#include "Common/CDownloadPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Crypto/CAES.h"

namespace {

const std::uint8_t SessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The same object later decrypts what the builders encrypted, which lets the tests look inside a
// frame.
CAES Keyed() {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    return aes;
}

TEST(CDownloadPayload, DataAnswerLayout) {
    CAES aes = Keyed();
    // Bytes 0-6 are the header with its check byte, 7-38 the digest as 32 hex characters, and the
    // 64000 encrypted bytes start at 39.
    std::vector<std::uint8_t> frame(CDownloadPayload::DataAnswerLength);
    CDownloadPayload::BuildDataAnswer(aes, reinterpret_cast<const std::uint8_t*>("abc"), 3,
                                      frame.data());
    // Header, P = 4 (key byte and three bytes), XOR of bytes 0-5.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 7),
              (std::vector<std::uint8_t>{0xCC, 0x33, 0x31, 0x02, 0x00, 0x04,
                                         0xCC ^ 0x33 ^ 0x31 ^ 0x02 ^ 0x00 ^ 0x04}));
    EXPECT_EQ(std::string(frame.begin() + 7, frame.begin() + 39),
              "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc"), RFC 1321
    std::vector<std::uint8_t> plain(CDownloadPayload::EncryptedBytes + 1);
    unsigned int length = 0;
    aes.DecryptBinary(reinterpret_cast<const char*>(frame.data() + 39), 64000,
                      reinterpret_cast<char*>(plain.data()), &length);
    ASSERT_EQ(length, 64000u);
    // The first decrypted byte is the XOR key for those after it. The test takes it from the
    // frame, so it holds for whatever key the builder chose.
    const std::uint8_t key = plain[0];
    EXPECT_EQ(plain[1] ^ key, 'a');
    EXPECT_EQ(plain[2] ^ key, 'b');
    EXPECT_EQ(plain[3] ^ key, 'c');

    std::vector<std::uint8_t> read(CDownloadPayload::EncryptedBytes + 1);
    // The result counts data bytes only: P is 4, less the key byte, which gives 3.
    ASSERT_EQ(CDownloadPayload::ReadDataAnswer(aes, frame.data(), read.data()), 3);
    EXPECT_EQ(std::memcmp(read.data(), "abc", 3), 0);
    // Byte 10 is the digest's fourth character; the flip turns '1' into '0', still a valid hex
    // digit, so the text is well formed but no longer matches the data. The second flip restores
    // it.
    frame[10] ^= 0x01;  // one character of the digest text
    EXPECT_EQ(CDownloadPayload::ReadDataAnswer(aes, frame.data(), read.data()), -1);
    frame[10] ^= 0x01;
    // Byte 4 is the high byte of P, so P becomes 0xFA04, or 64004, more than the encrypted area
    // holds.
    frame[4] = 0xFA;  // P beyond 64000
    EXPECT_EQ(CDownloadPayload::ReadDataAnswer(aes, frame.data(), read.data()), -1);

    std::uint8_t end[5];
    ASSERT_EQ(CDownloadPayload::BuildEndAnswer(end), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(end, end + 5),
              (std::vector<std::uint8_t>{0xCC, 0x33, 0x31, 0x00, 0xCC ^ 0x33 ^ 0x31}));
}

TEST(CDownloadPayload, ReadyAnswer) {
    std::uint8_t frame[300];
    const std::size_t length =
        CDownloadPayload::BuildReadyAnswer(frame, "900150983cd24fb0d6963f7d28e17f72", "dl_1");
    // Four header bytes, 38 of payload and one check byte. The payload is the 0xAA mark, 32 digest
    // characters, the name's length at byte 37 and the four characters of dl_1.
    ASSERT_EQ(length, 4u + 38u + 1u);
    EXPECT_EQ(frame[3], 38);
    EXPECT_EQ(frame[4], 0xAA);
    EXPECT_EQ(frame[37], 4);
    CString digest;
    CString name;
    ASSERT_TRUE(CDownloadPayload::ReadReadyAnswer(frame, digest, name));
    EXPECT_EQ(digest.ToUtf8(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(name.ToUtf8(), "dl_1");
    // Only 38 - 34 = 4 payload bytes remain for the name, whatever length byte 37 claims.
    frame[37] = 90;  // a name longer than the frame is cut at its end
    ASSERT_TRUE(CDownloadPayload::ReadReadyAnswer(frame, digest, name));
    EXPECT_EQ(name.GetLength(), 4);
    frame[3] = 2;  // a status answer: not ready
    EXPECT_FALSE(CDownloadPayload::ReadReadyAnswer(frame, digest, name));
}

TEST(CDownloadPayload, RequestLayoutAndNamesBeyond255Characters) {
    struct Case {
        std::wstring Folder;
        std::wstring File;
    };
    const Case cases[] = {
        {L"Fotos\\2024", L"\u00e4.txt"},
        {L"RootFolder", L""},
        {std::wstring(200, L'a'), std::wstring(250, L'b')},
        {std::wstring(100, L'\u00fc'), std::wstring(120, L'b')},  // 220 characters in 320 bytes
    };
    for (const Case& c : cases) {
        CAES aes = Keyed();
        CDownloadRequest request;
        request.Foldername = CString(c.Folder);
        request.Filename = CString(c.File);
        request.Key[0] = 0x42;
        std::uint8_t frame[CPacketFrame::LongFrameLength];
        ASSERT_EQ(CDownloadPayload::BuildRequest(frame, request, aes), 512u);
        CFrameView view;
        ASSERT_TRUE(CPacketFrame::CheckLongRequest(frame, sizeof frame, view));
        EXPECT_EQ(frame[2], 0x22);
        // Counted in UTF-8 bytes, unlike the two separate name counts below, which are in
        // characters. The first case has 10 and 5 characters but 16 bytes, because its umlaut
        // takes two.
        const std::size_t n = CString(c.Folder).ToUtf8().size() + CString(c.File).ToUtf8().size();
        EXPECT_EQ(frame[3], view.PayloadLength % 256);
        // 21 bytes precede the names and at least one filler byte follows, rounded up to whole
        // 16-byte AES blocks: n = 10 gives 32, n = 16 gives 48, n = 450 gives 480.
        EXPECT_EQ(view.PayloadLength, (22 + n + 15) / 16 * 16);

        std::uint8_t plain[512] = {};
        unsigned int length = 0;
        aes.DecryptBinary(reinterpret_cast<const char*>(view.Payload),
                          static_cast<unsigned int>(view.PayloadLength),
                          reinterpret_cast<char*>(plain), &length);
        const std::uint8_t key = plain[0];
        EXPECT_EQ(plain[1] ^ key, c.Folder.size() % 256);
        EXPECT_EQ(plain[2] ^ key, c.File.size() % 256);
        // With n = 450 this byte holds 194, so it cannot give the length of the names by itself.
        EXPECT_EQ(plain[3] ^ key, n % 256);
        EXPECT_EQ(plain[4] ^ key, 0xCC);
        EXPECT_EQ(plain[5] ^ key, 0x42);
        EXPECT_EQ(plain[21 + n], 0);  // the filler is not scrambled

        CDownloadRequest parsed;
        // Parsing has to undo the wrapped counts: in the last case 320 bytes travel as 64, yet
        // both names must come back whole.
        ASSERT_TRUE(CDownloadPayload::ParseRequest(view, aes, parsed));
        EXPECT_TRUE(parsed.Foldername == request.Foldername);
        EXPECT_TRUE(parsed.Filename == request.Filename);
        EXPECT_TRUE(parsed.OverConnection);
        EXPECT_EQ(parsed.Key[0], 0x42);
    }
    CAES aes = Keyed();
    CDownloadRequest tooLong;
    tooLong.Foldername = CString(std::wstring(400, L'a'));
    tooLong.Filename = CString(std::wstring(75, L'b'));
    std::uint8_t frame[CPacketFrame::LongFrameLength];
    // 475 name bytes need a payload of (22 + 475 + 15) / 16 * 16 = 512, which leaves no room for
    // the header in a 512-byte frame. The builder reports this with length 0; one byte less would
    // need only 496.
    EXPECT_EQ(CDownloadPayload::BuildRequest(frame, tooLong, aes), 0u);
}

}  // namespace
