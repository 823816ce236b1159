// The upload frames byte by byte: layouts written out by hand, the chunk's
// digest against RFC 1321's test value, and what the reading side refuses.
#include "Common/CUploadPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Crypto/CAES.h"

namespace {

// Sixteen bytes are one AES-128 key. SetBinKey gets a bare pointer with no length, so the array
// must keep its full size.
const std::uint8_t SessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const char AbcDigest[] = "900150983cd24fb0d6963f7d28e17f72";  // MD5("abc"), RFC 1321

// Builds a fresh cipher on every call, all with the same key, so a test can build and read a frame
// with one object and share no cipher state with other tests.
CAES Keyed() {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    return aes;
}

// The one announcement that the layouts, the limits and the parser are checked against. Its
// numbers are made of unequal bytes, so a swapped byte order or a value cut to 32 bits shows up in
// the comparison.
CUploadAnnouncement Sample() {
    CUploadAnnouncement a;
    a.Folder = CString(L"Fotos\\2024");
    // The two lengths differ on purpose: the header carries 5, the count of characters, while the
    // text total counts the 6 UTF-8 bytes.
    a.File = CString(L"\u00e4.txt");  // 5 characters, 6 bytes
    a.Digest = AbcDigest;
    a.WriteTime.dwLowDateTime = 0x89ABCDEF;
    a.WriteTime.dwHighDateTime = 0x01234567;
    a.Size = 0x0102030405LL;
    a.ExchangeName = CString(L"k9.zip");
    for (int i = 0; i < 16; ++i) a.ExchangeKey[i] = static_cast<std::uint8_t>(0xA0 + i);
    return a;
}

// Turns text into bytes so that a failed comparison with a frame slice prints numbers instead of
// unreadable characters.
std::vector<std::uint8_t> Bytes(const std::string& Text) {
    return std::vector<std::uint8_t>(Text.begin(), Text.end());
}

// The decrypted payload of a checked long request, every byte after the key
// unscrambled up to Scrambled.
std::vector<std::uint8_t> Plain(const std::uint8_t* Frame, CAES& Aes, std::size_t Scrambled) {
    CFrameView view;
    EXPECT_TRUE(CPacketFrame::CheckLongRequest(Frame, CPacketFrame::LongFrameLength, view));
    std::vector<std::uint8_t> plain(view.PayloadLength + 1);
    unsigned int length = 0;
    Aes.DecryptBinary(reinterpret_cast<const char*>(view.Payload),
                      static_cast<unsigned int>(view.PayloadLength),
                      reinterpret_cast<char*>(plain.data()), &length);
    // Byte 0 of the plaintext is the XOR key for the bytes after it. It is read from the frame
    // rather than expected, so the tests hold whatever value the builder picked. Filler from
    // Scrambled on is left as decrypted.
    for (std::size_t i = 1; i < Scrambled; ++i) plain[i] ^= plain[0];
    return plain;
}

TEST(CUploadPayload, AnnouncementLayouts) {
    struct Case {
        bool Quick;
        std::uint8_t Command;
        std::vector<std::uint8_t> Header;  // plaintext bytes 1.. before the text
        std::string Text;
    };
    const std::vector<std::uint8_t> time{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    const std::vector<std::uint8_t> size{0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00};
    // Folder of 10 characters, file of 5, digest of 32, then the text total in bytes: 10 + 6 + 32
    // = 48. Time and size follow, low byte first.
    std::vector<std::uint8_t> plain32{10, 5, 32, 48};
    plain32.insert(plain32.end(), time.begin(), time.end());
    plain32.insert(plain32.end(), size.begin(), size.end());
    // The quick form adds the length of the exchange name as a fifth count, so the total becomes
    // 10 + 6 + 6 + 32 = 54. The 16 key bytes come after time and size, directly before the text.
    std::vector<std::uint8_t> quick35{10, 5, 32, 54, 6};
    quick35.insert(quick35.end(), time.begin(), time.end());
    quick35.insert(quick35.end(), size.begin(), size.end());
    for (int i = 0; i < 16; ++i) quick35.push_back(static_cast<std::uint8_t>(0xA0 + i));
    const Case cases[] = {
        {false, 0x32, plain32, "Fotos\\2024\xc3\xa4.txt" + std::string(AbcDigest)},
        {true, 0x35, quick35, "Fotos\\2024\xc3\xa4.txtk9.zip" + std::string(AbcDigest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        CAES aes = Keyed();
        std::uint8_t frame[CPacketFrame::LongFrameLength];
        ASSERT_EQ(CUploadPayload::BuildAnnouncement(frame, Sample(), c.Quick, aes), 512u);
        // The extra 1 is the key byte in front of the header: 21 bytes for 0x32 and 38 for 0x35.
        const std::size_t header = 1 + c.Header.size();
        // At least one filler byte follows the text before rounding up to whole AES blocks. For
        // 0x32, 21 + 48 + 1 = 70 becomes 80; for 0x35, 38 + 54 + 1 = 93 becomes 96. The frame
        // header carries this with the high byte first.
        const std::size_t e = (header + c.Text.size() + 1 + 15) / 16 * 16;
        EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + 6),
                  (std::vector<std::uint8_t>{0xAA, 0x55, c.Command, 0x00,
                                             static_cast<std::uint8_t>(e >> 8),
                                             static_cast<std::uint8_t>(e)}));
        const std::vector<std::uint8_t> plain = Plain(frame, aes, header + c.Text.size());
        EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 1, plain.begin() + header), c.Header);
        EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + header,
                                            plain.begin() + header + c.Text.size()),
                  Bytes(c.Text));
        EXPECT_EQ(plain[header + c.Text.size()], 0);  // the filler is not scrambled

        CFrameView view;
        ASSERT_TRUE(CPacketFrame::CheckLongRequest(frame, sizeof frame, view));
        CUploadAnnouncement parsed;
        ASSERT_TRUE(CUploadPayload::ParseAnnouncement(view, c.Quick, aes, parsed));
        EXPECT_TRUE(parsed.Folder == Sample().Folder);
        EXPECT_TRUE(parsed.File == Sample().File);
        EXPECT_EQ(parsed.Digest, AbcDigest);
        EXPECT_EQ(parsed.WriteTime.dwLowDateTime, 0x89ABCDEFu);
        EXPECT_EQ(parsed.WriteTime.dwHighDateTime, 0x01234567u);
        EXPECT_EQ(parsed.Size, 0x0102030405LL);
        if (c.Quick) {
            EXPECT_TRUE(parsed.ExchangeName == CString(L"k9.zip"));
            EXPECT_EQ(parsed.ExchangeKey[15], 0xAF);
        }
        // Read as the other announcement, the counts do not add up.
        CUploadAnnouncement other;
        EXPECT_FALSE(CUploadPayload::ParseAnnouncement(view, !c.Quick, aes, other));
    }
}

TEST(CUploadPayload, AnnouncementsThatDoNotFit) {
    CAES aes = Keyed();
    std::uint8_t frame[CPacketFrame::LongFrameLength];
    CUploadAnnouncement a = Sample();
    // With the 21 bytes in front and one filler byte, 474 bytes of text make 496, exactly 31
    // blocks. One byte more needs 512, which no longer fits into a 512-byte frame behind its
    // 6-byte header.
    a.Folder = CString(std::wstring(474 - 6 - 32, L'a'));  // 474 bytes of text: fits 0x32
    EXPECT_EQ(CUploadPayload::BuildAnnouncement(frame, a, false, aes), 512u);
    a.Folder = CString(std::wstring(475 - 6 - 32, L'a'));
    EXPECT_EQ(CUploadPayload::BuildAnnouncement(frame, a, false, aes), 0u);
    // The quick header is 17 bytes longer, so its limit is 17 lower: 38 + 457 + 1 is again 496.
    a.Folder = CString(std::wstring(457 - 6 - 6 - 32, L'a'));  // the most 0x35 carries
    EXPECT_EQ(CUploadPayload::BuildAnnouncement(frame, a, true, aes), 512u);
    a.Folder = CString(std::wstring(458 - 6 - 6 - 32, L'a'));
    EXPECT_EQ(CUploadPayload::BuildAnnouncement(frame, a, true, aes), 0u);
    // Starts over from the sample, since the folder set above is already too long and would cause
    // the refusal by itself.
    a = Sample();
    a.Size = -1;
    EXPECT_EQ(CUploadPayload::BuildAnnouncement(frame, a, false, aes), 0u);
}

TEST(CUploadPayload, DataFrameLayout) {
    CAES aes = Keyed();
    std::vector<std::uint8_t> chunk(CUploadPayload::ChunkRoom);
    // The data starts at index 1 and the length of 3 does not count byte 0, which matches the
    // place of the key byte in the plaintext.
    std::memcpy(chunk.data() + 1, "abc", 3);
    std::vector<std::uint8_t> frame(CUploadPayload::DataFrameLength);
    // The frame has its full length even for three bytes of data: 10 header bytes, 32 digest
    // characters and 64000 bytes behind them.
    ASSERT_EQ(CUploadPayload::BuildDataFrame(aes, chunk.data(), 3, frame.data()), 64042u);
    // Header, E = 16 (one block), P = 4 (key byte and three bytes), 0xCC,
    // XOR of bytes 0-8.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 10),
              (std::vector<std::uint8_t>{0xAA, 0x55, 0x33, 0x05, 0x00, 0x10, 0x00, 0x04, 0xCC,
                                         0xAA ^ 0x55 ^ 0x33 ^ 0x05 ^ 0x10 ^ 0x04 ^ 0xCC}));
    // The digest is taken over the plain data, before scrambling and encryption.
    EXPECT_EQ(std::string(frame.begin() + 10, frame.begin() + 42), AbcDigest);
    std::uint8_t plain[17] = {};
    unsigned int length = 0;
    aes.DecryptBinary(reinterpret_cast<const char*>(frame.data() + 42), 16,
                      reinterpret_cast<char*>(plain), &length);
    const std::uint8_t key = plain[0];
    EXPECT_EQ(plain[1] ^ key, 'a');
    EXPECT_EQ(plain[2] ^ key, 'b');
    EXPECT_EQ(plain[3] ^ key, 'c');
    EXPECT_EQ(plain[4], 0);  // padding, not scrambled

    std::vector<std::uint8_t> read(CUploadPayload::EncryptedBytes + 1);
    ASSERT_EQ(CUploadPayload::ReadDataFrame(aes, frame.data(), frame.size(), read.data()), 3);
    EXPECT_EQ(std::memcmp(read.data(), "abc", 3), 0);

    struct Damage {
        std::size_t At;
        std::uint8_t Xor;
    };
    // Bytes 3 to 8 are covered by the XOR in byte 9, which is itself damaged once. Byte 20 lies
    // outside that sum, in the digest text at 10 to 41, so only the digest comparison can notice
    // it.
    const Damage damages[] = {{3, 0x01}, {5, 0x10}, {7, 0x20}, {8, 0x01}, {9, 0x01}, {20, 0x01}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.At);
        frame[d.At] ^= d.Xor;
        EXPECT_EQ(CUploadPayload::ReadDataFrame(aes, frame.data(), frame.size(), read.data()), -1);
        // The same XOR again restores the byte, so each damage is tried alone and the last check
        // below sees an intact frame that is merely one byte short.
        frame[d.At] ^= d.Xor;
    }
    EXPECT_EQ(CUploadPayload::ReadDataFrame(aes, frame.data(), frame.size() - 1, read.data()), -1);
}

TEST(CUploadPayload, EndFrameAndDoneQuery) {
    std::uint8_t frame[8];
    ASSERT_EQ(CUploadPayload::BuildEndFrame(frame), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + 5),
              (std::vector<std::uint8_t>{0xAA, 0x55, 0x33, 0x00, 0xAA ^ 0x55 ^ 0x33}));
    ASSERT_EQ(CUploadPayload::BuildDoneQuery(frame), 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + 7),
              (std::vector<std::uint8_t>{0xAA, 0x55, 0x36, 0x02, 0xCC, 0xAA,
                                         0xAA ^ 0x55 ^ 0x36 ^ 0x02 ^ 0xCC ^ 0xAA}));
    CFrameView view;
    ASSERT_TRUE(CPacketFrame::CheckShortRequest(frame, 7, view));
    EXPECT_TRUE(CUploadPayload::IsDoneQuery(view));
    frame[5] = 0xAB;
    // Carries the changed payload byte over into the checksum, 0xAD becoming 0xAC. The frame check
    // still passes, so the refusal has to come from IsDoneQuery itself.
    frame[6] ^= 0xAA ^ 0xAB;
    ASSERT_TRUE(CPacketFrame::CheckShortRequest(frame, 7, view));
    EXPECT_FALSE(CUploadPayload::IsDoneQuery(view));
}

}  // namespace
