/*
 * Builds frames with one side's functions and reads them back with the other's, so that layout,
 * checksums and refusals are checked without a connection. A short frame is two magic bytes (AA 55
 * for requests, CC 33 for answers), command ID, length byte, payload and an XOR checksum of all
 * bytes before it. The session key and login tests put their payloads into such frames and hand
 * the result of one step to the next, as client and server would. Builders return the frame's
 * length, and 0 for the oversized inputs tried here.
 */
#include "Common/CPacketFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CSessionKey.h"
#include "Common/Crypto/CAES.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reserves 5 bytes beyond the payload (two magic bytes, ID, length, checksum) and then cuts the
// vector to the length the builder reports, so size() is the true frame length.
Bytes Answer(std::uint8_t Id, const Bytes& Payload) {
    Bytes frame(Payload.size() + 5);
    frame.resize(CPacketFrame::BuildAnswer(frame.data(), Id, Payload.data(), Payload.size()));
    return frame;
}

// No bytes give 0, and equal bytes cancel out. AA ^ 55 is FF, and a further 04 makes it FB, which
// is also the checksum of the keep-alive request below.
TEST(CPacketFrame, ChecksumIsTheXorOfAllBytes) {
    struct Case {
        Bytes Data;
        std::uint8_t Sum;
    } cases[] = {
        {{}, 0x00},
        {{0xAA}, 0xAA},
        {{0xAA, 0x55}, 0xFF},
        {{0xAA, 0x55, 0x04, 0x00}, 0xFB},
        {{0x12, 0x12}, 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPacketFrame::CalculateChecksum(c.Data.data(), c.Data.size()), c.Sum);
}

TEST(CPacketFrame, AnswerCheck) {
    const Bytes ok = Answer(0x12, {0xCC, 0x33});
    // The checksum worked out: CC ^ 33 = FF, ^ 12 ^ 02 = EF, ^ CC ^ 33 = 10. The altered frames
    // below start from this one.
    ASSERT_EQ(ok, (Bytes{0xCC, 0x33, 0x12, 0x02, 0xCC, 0x33, 0x10}));
    Bytes badSum = ok;
    badSum[6] ^= 0x01;
    Bytes badMagic = ok;
    badMagic[0] = 0xAA;
    badMagic[6] ^= 0xAA ^ 0xCC;  // checksum still right
    Bytes payloadChanged = ok;
    payloadChanged[5] = 0x34;
    Bytes okAndMore = ok;
    okAndMore.insert(okAndMore.end(), {0x01, 0x02});
    const Bytes empty = {0xCC, 0x33, 0x17, 0x00, 0xCC ^ 0x33 ^ 0x17};
    // a length byte that claims more than was received
    Bytes claimsMore = ok;
    // With length 3 the frame would need 8 bytes, but 7 are there. Byte 6 is made a correct
    // checksum of the bytes before it, so the refusal can come from the length alone.
    claimsMore[3] = 0x03;
    claimsMore[6] = CPacketFrame::CalculateChecksum(claimsMore.data(), 6);

    struct Case {
        const char* Name;
        Bytes Frame;
        // Kept apart from the vector's size: 6, 4 and 0 stand for a read that stopped early
        // although the buffer holds a whole frame.
        std::size_t Received;
        bool Accepted;
    } cases[] = {
        {"status answer", ok, ok.size(), true},
        {"more bytes received than the frame holds", okAndMore, okAndMore.size(), true},
        {"length byte 0", empty, empty.size(), true},
        {"wrong checksum", badSum, badSum.size(), false},
        {"request magic", badMagic, badMagic.size(), false},
        {"payload changed", payloadChanged, payloadChanged.size(), false},
        {"checksum not received", ok, 6, false},
        {"header only", ok, 4, false},
        {"nothing", ok, 0, false},
        {"frame longer than received", claimsMore, claimsMore.size(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPacketFrame::CheckIncommingPacket(c.Frame.data(), c.Received), c.Accepted)
            << c.Name;
}

// An answer may be followed by data that its length byte does not count. The check covers the 7
// bytes of the frame, reports that length and leaves the 32 bytes behind it to the caller.
TEST(CPacketFrame, AnswerWithTrailingBytesIsCheckedUpToItsChecksum) {
    Bytes frame = Answer(0x31, {0x01, 0x00});
    frame.resize(frame.size() + 32, 0x61);  // digest text after the checked header
    CFrameView view;
    ASSERT_TRUE(CPacketFrame::CheckAnswer(frame.data(), frame.size(), view));
    EXPECT_EQ(view.FrameLength, 7u);
    // Two-byte lengths are stored high byte first: 01 00 is 1 * 256 + 0.
    EXPECT_EQ(CPacketFrame::GetLength16(view.Payload), 256u);
    // A status takes both payload bytes. CC CC differs in the second, and a lone CC in a 6-byte
    // frame is too short to be one.
    EXPECT_TRUE(CPacketFrame::HasStatus(Answer(0x02, {0xCC, 0x33}).data(), 7, PacketStatus::Ok));
    EXPECT_FALSE(CPacketFrame::HasStatus(Answer(0x02, {0xCC, 0xCC}).data(), 7, PacketStatus::Ok));
    EXPECT_FALSE(CPacketFrame::HasStatus(Answer(0x02, {0xCC}).data(), 6, PacketStatus::Ok));
}

TEST(CPacketFrame, RequestForms) {
    // One buffer serves all the forms, so each build overwrites the one before it and a view must
    // be read before the next build.
    std::uint8_t frame[CPacketFrame::LongFrameLength];
    // A null payload is accepted together with length 0 and yields the smallest frame, 5 bytes.
    ASSERT_EQ(CPacketFrame::BuildShort(frame, PacketCommand::KeepAlive, nullptr, 0), 5u);
    EXPECT_EQ(Bytes(frame, frame + 5), (Bytes{0xAA, 0x55, 0x04, 0x00, 0xFB}));

    ASSERT_EQ(CPacketFrame::BuildShort(frame, PacketCommand::Logout, 0xCC, 0x33), 7u);
    CFrameView view;
    ASSERT_TRUE(CPacketFrame::CheckShortRequest(frame, 7, view));
    EXPECT_EQ(view.CommandID, PacketCommand::Logout);
    EXPECT_EQ(view.PayloadLength, 2u);
    // The checksum is right, but the magic is that of a request, so the two directions cannot be
    // confused.
    EXPECT_FALSE(CPacketFrame::CheckIncommingPacket(frame, 7));  // not an answer

    std::uint8_t encrypted[CPacketFrame::MaxEncryptedLong + 16] = {};
    // The length byte ends at 255, so 240 is the largest multiple of the 16-byte cipher block that
    // fits: 240 + 5 = 245. With 256 the builder refuses.
    EXPECT_EQ(CPacketFrame::BuildEncryptedShort(frame, 0x41, encrypted, 240), 245u);
    EXPECT_EQ(CPacketFrame::BuildEncryptedShort(frame, 0x41, encrypted, 256), 0u);

    // A fill pattern that makes visible which bytes the long builder leaves untouched.
    std::memset(frame, 0x77, sizeof frame);
    // A long request is 512 bytes whatever it carries. The true length stands in bytes 4 and 5,
    // the payload follows from byte 6, and the checksum comes right after it, here at 6 + 272 =
    // 278. The last argument decides whether byte 3 repeats the low byte of the length (272 % 256
    // = 16) or stays 0.
    ASSERT_EQ(CPacketFrame::BuildEncryptedLong(frame, PacketCommand::DeleteServerFile, encrypted,
                                               272, true),
              512u);
    EXPECT_EQ(frame[3], 272 % 256);
    EXPECT_EQ(CPacketFrame::GetLength16(frame + 4), 272u);
    EXPECT_EQ(frame[6 + 272], CPacketFrame::CalculateChecksum(frame, 6 + 272));
    EXPECT_EQ(frame[511], 0x77);  // the rest is left to the caller
    ASSERT_TRUE(CPacketFrame::CheckLongRequest(frame, 512, view));
    EXPECT_EQ(view.PayloadLength, 272u);
    ASSERT_EQ(CPacketFrame::BuildEncryptedLong(frame, PacketCommand::AnnounceTransmitFile,
                                               encrypted, 496, false),
              512u);
    EXPECT_EQ(frame[3], 0);
    // The header, 512 bytes of payload and the checksum would need 519 bytes, more than the frame
    // has; 496 needs 503 and fits.
    EXPECT_EQ(CPacketFrame::BuildEncryptedLong(frame, 0x35, encrypted, 512, false), 0u);
    EXPECT_TRUE(CPacketFrame::IsLongRequest(0x22));
    EXPECT_FALSE(CPacketFrame::IsLongRequest(0x11));
}

// The key byte stays; every byte after it is XORed with it, whatever the
// length and the word boundaries; scrambling twice gives the bytes back.
TEST(CPacketFrame, ScrambleXorsEveryByteAfterTheKey) {
    // Lengths 0 and 1 leave nothing to change; 8, 9, 10 and 17 lie around the ends of 8-byte
    // words.
    for (std::size_t length : {0u, 1u, 2u, 8u, 9u, 10u, 17u, 64000u}) {
        SCOPED_TRACE(length);
        // One extra byte in front and two behind show any write outside the range.
        std::vector<std::uint8_t> data(length + 3);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37);
        std::vector<std::uint8_t> original = data;
        // Starting at index 1 also gives the function an address that is not word-aligned.
        CPacketFrame::Scramble(data.data() + 1, length);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Index 1 is the key and stays. For length 2 the only changed byte is data[2].
            const bool scrambled = i > 1 && i <= length;
            EXPECT_EQ(data[i], scrambled ? original[i] ^ original[1] : original[i]) << i;
        }
        CPacketFrame::Unscramble(data.data() + 1, length);
        EXPECT_EQ(data, original);
    }
}

// Unscrambling down drops the key byte: Data[0..Length-1) holds the plain
// bytes, whatever the length and the word boundaries; what lies at and past
// Length - 1 is not promised, what lies past Length is left alone.
TEST(CPacketFrame, UnscrambleDownDropsTheKeyByte) {
    // Length 1 is a key byte without plain bytes, so the first loop below does not run.
    for (std::size_t length : {1u, 2u, 8u, 9u, 10u, 17u, 64000u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> data(length + 3);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37);
        const std::vector<std::uint8_t> original = data;
        CPacketFrame::UnscrambleDown(data.data(), length);
        for (std::size_t i = 0; i + 1 < length; ++i)
            ASSERT_EQ(data[i], original[i + 1] ^ original[0]) << i;
        // Starts at length, not length - 1: the byte at length - 1 has no promised value and is
        // deliberately not compared.
        for (std::size_t i = length; i < data.size(); ++i) EXPECT_EQ(data[i], original[i]) << i;
    }
}

TEST(CPacketFrame, EncryptedPayloadRoundTrip) {
    CAES aes;
    aes.SetKey(L"0123456789abcdef");
    // three fields and one filler byte that is encrypted but not scrambled
    std::uint8_t plain[20] = {0, 3, 'a', 'b', 'c', 0x00, 0x00, 0x00, 0x00, 0x00,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A};
    std::uint8_t encrypted[64];
    // 20 is the number of bytes to encrypt and 19 how many of them are scrambled first. AES works
    // in 16-byte blocks, so 20 bytes become 32.
    std::size_t e = CPacketFrame::EncryptPayload(aes, plain, 20, 19, encrypted, sizeof encrypted);
    ASSERT_EQ(e, 32u);
    std::uint8_t back[65];
    // Decryption returns the padded 32 and not the original 20, so a reader has to rely on the
    // lengths stored in the fields. The 19 must match the one used for encrypting.
    ASSERT_EQ(CPacketFrame::DecryptPayload(aes, encrypted, e, back, 19), 32u);
    EXPECT_EQ(back[1], 3);
    EXPECT_EQ(Bytes(back + 2, back + 5), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(back[19], 0x5A);  // the filler is neither scrambled nor unscrambled
    // The 32 bytes needed do not fit a capacity of 16, which is reported as 0.
    EXPECT_EQ(CPacketFrame::EncryptPayload(aes, plain, 20, 20, encrypted, 16), 0u);
}

// Plays both sides: the client wraps its secret with the global key, the server recovers it and
// uses it to cover the session key, and the client uncovers that key with the secret it kept.
TEST(CSessionKey, ExchangeGivesBothSidesTheSameKey) {
    const CString globalKey = L"GlobalKeyOfTheServer";
    std::uint8_t secret[16], key[16], block[16], fromClient[16], received[16];
    // Two clearly different patterns, F0 falling to E1 and 1 rising by 7 to 106, so that mixing up
    // secret and key cannot pass.
    for (int i = 0; i < 16; ++i) {
        secret[i] = static_cast<std::uint8_t>(0xF0 - i);
        key[i] = static_cast<std::uint8_t>(7 * i + 1);
    }
    std::uint8_t frame[64];
    // 32 payload bytes (the length byte 0x20) and 5 bytes of framing make 37; one byte less is
    // refused below.
    ASSERT_EQ(CSessionKey::BuildRequest(frame, globalKey, secret), 37u);
    EXPECT_EQ(Bytes(frame, frame + 7), (Bytes{0xAA, 0x55, 0x10, 0x20, 0x01, 0x35, 0x5A}));
    ASSERT_TRUE(CSessionKey::ParseRequest(frame, 37, globalKey, fromClient));
    EXPECT_EQ(Bytes(fromClient, fromClient + 16), Bytes(secret, secret + 16));
    EXPECT_FALSE(CSessionKey::ParseRequest(frame, 36, globalKey, fromClient));

    // Uses the secret as the server recovered it, not the client's original, so an error in the
    // request would spoil the key compared at the end.
    CSessionKey::BuildAnswerBlock(fromClient, key, block);
    ASSERT_EQ(CSessionKey::BuildAnswer(frame, block), 21u);
    EXPECT_TRUE(CPacketFrame::CheckIncommingPacket(frame, 21));
    EXPECT_FALSE(CSessionKey::IsBackupRefusal(frame + 4));
    // The block starts behind the 4 header bytes.
    CSessionKey::ReadAnswerBlock(secret, frame + 4, received);
    EXPECT_EQ(Bytes(received, received + 16), Bytes(key, key + 16));

    const std::uint8_t zero[16] = {};
    EXPECT_TRUE(CSessionKey::IsBackupRefusal(zero));
    EXPECT_EQ(CSessionKey::DeriveTextKey(globalKey).GetLength(), 16);
    EXPECT_NE(CSessionKey::DeriveTextKey(globalKey), CSessionKey::DeriveTextKey(L"other"));
}

// A differing global key goes unnoticed while parsing: the call succeeds and yields other bytes. A
// true result therefore does not mean that both sides share the key.
TEST(CSessionKey, WrongGlobalKeyRecoversAnotherSecret) {
    std::uint8_t secret[16] = {1, 2, 3}, got[16];
    std::uint8_t frame[64];
    CSessionKey::BuildRequest(frame, L"right", secret);
    ASSERT_TRUE(CSessionKey::ParseRequest(frame, 37, L"wrong", got));
    EXPECT_NE(Bytes(got, got + 16), Bytes(secret, secret + 16));
}

TEST(CLoginPayload, RequestRoundTrip) {
    const std::uint8_t sessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    struct Case {
        CLoginData Data;
    } cases[] = {
        {{L"anna", L"secret", L"Fotos", L"laptop", false}},
        {{L"J\u00fcrgen", L"p\u00e4ss\u20ac", L"Dokumente", L"pc", true}},
    };
    for (const auto& c : cases) {
        std::uint8_t frame[256];
        std::size_t length = CLoginPayload::BuildRequest(frame, c.Data, sessionKey);
        ASSERT_GT(length, 0u);
        // Without the 5 bytes of framing, what remains is whole cipher blocks.
        EXPECT_EQ((length - 5) % 16, 0u);
        CLoginData back;
        ASSERT_TRUE(CLoginPayload::ParseRequest(frame, length, sessionKey, back));
        EXPECT_EQ(back.Username, c.Data.Username);
        EXPECT_EQ(back.Userpassword, c.Data.Userpassword);
        EXPECT_EQ(back.Projectname, c.Data.Projectname);
        EXPECT_EQ(back.ClientName, c.Data.ClientName);
        EXPECT_EQ(back.OverwriteSyncRunning, c.Data.OverwriteSyncRunning);
        std::uint8_t otherKey[16] = {};
        // Unlike the key exchange above, a login request read with a different key is refused.
        EXPECT_FALSE(CLoginPayload::ParseRequest(frame, length, otherKey, back));
    }
}

// The builder is not told the size of the buffer, so the caller must provide enough room; texts
// beyond what the frame form can carry come back as 0.
TEST(CLoginPayload, TextsTooLongForOneFrameAreRefused) {
    const std::uint8_t sessionKey[16] = {};
    CLoginData data{CString(std::wstring(150, L'u')), CString(std::wstring(60, L'p')), L"P", L"C",
                    false};
    std::uint8_t frame[512];
    EXPECT_EQ(CLoginPayload::BuildRequest(frame, data, sessionKey), 0u);
}

TEST(CLoginPayload, AnswerRoundTrip) {
    std::uint8_t frame[64];
    const CString hash = L"0123456789abcdef0123456789abcdef";
    ASSERT_EQ(CLoginPayload::BuildAnswer(frame, CLoginPayload::StatusAccepted, hash), 40u);
    std::uint8_t status = 0;
    CString got;
    ASSERT_TRUE(CLoginPayload::ReadAnswer(frame, 40, status, got));
    EXPECT_EQ(status, CLoginPayload::StatusAccepted);
    EXPECT_EQ(got, hash);
    // Changes the status to an unknown value and corrects the checksum by the same difference, so
    // the refusal is due to the status.
    frame[4] = 0x56;
    frame[39] ^= 0x56 ^ 0x55;
    EXPECT_FALSE(CLoginPayload::ReadAnswer(frame, 40, status, got));
}

TEST(CLoginPayload, MachineIdentifierRoundTrip) {
    std::uint8_t frame[256];
    std::size_t length = CLoginPayload::BuildMachineIdentifierRequest(frame, L"RASPI-0042");
    // Ten characters travel in a 16-byte payload, 21 bytes with framing, and parsing returns the
    // ten without any padding.
    ASSERT_EQ(length, 21u);
    CString identifier;
    ASSERT_TRUE(CLoginPayload::ParseMachineIdentifierRequest(frame, length, identifier));
    EXPECT_EQ(identifier, L"RASPI-0042");
    EXPECT_EQ(CLoginPayload::BuildMachineIdentifierRequest(frame, CString(std::wstring(240, L'X'))),
              0u);
}

}  // namespace
