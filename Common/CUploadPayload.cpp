/*
 * Turns upload announcements, file chunks and short control requests into frames, and reads them
 * back. Builders and readers share the offsets below, so moving one changes both ends of the
 * exchange. An announcement gathers its texts behind a fixed header before encryption; its reader
 * decrypts first, then cuts the text by the counts in that header. A data frame is digested,
 * scrambled and encrypted in that order, and its reader undoes the steps backwards before
 * comparing the digest. No state is kept between calls: the frame and chunk buffers and the
 * session cipher belong to the caller.
 */
#include "Common/CUploadPayload.h"

#include <cstring>
#include <vector>

#include "Common/CPayloadText.h"
#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Deferred.h"

namespace {

// Where the parts of the two announcements lie.
struct CAnnouncementLayout {
    std::size_t Header;  // plaintext bytes before the text
    std::size_t TimeAt;  // time, then size
    std::size_t KeyAt;   // exchange key (quick only)
};
// Header is the sum of what precedes the text: 5 + 8 + 8 = 21 here, and 6 + 8 + 8 + 16 = 38 for
// the quick form. KeyAt is used only when Quick is set, so its 0 here is never an offset.
constexpr CAnnouncementLayout Plain32{21, 5, 0};
constexpr CAnnouncementLayout Quick35{38, 6, 22};
constexpr std::size_t TextCountAt = 4;
constexpr std::size_t ExchangeCountAt = 5;

// The data frame.
constexpr std::uint8_t CheckedHeaderLength = 0x05;
constexpr std::uint8_t DataMarker = 0xCC;
// These offsets follow from one another: the checksum covers bytes 0 to 8, the digest takes 10 to
// 41, and 42 + 64000 encrypted bytes give the frame's 64042.
constexpr std::size_t ChecksumAt = 9;
constexpr std::size_t DigestAt = 10;
constexpr std::size_t DataAt = 42;

void PutLittle64(std::uint8_t* At, unsigned long long Value) {
    // Shifting rather than copying memory keeps the byte order the same on every host.
    for (int i = 0; i < 8; ++i) At[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

unsigned long long Little64(const std::uint8_t* At) {
    unsigned long long value = 0;
    // Starts at the most significant byte, so bytes 01 02 followed by zeros give 0x0201.
    for (int i = 7; i >= 0; --i) value = (value << 8) | At[i];
    return value;
}

// The chunk's digest; Beside, when given, hashes its kept bytes alongside.
std::string Md5Text(const std::uint8_t* Data, std::size_t Length,
                    CMD5Deferred* Beside = nullptr) {
    // 32 digits and the terminator that the conversion to std::string relies on.
    char text[33];
    CMD5Deferred::Generate(Data, Length, Beside, text);
    return text;
}

// Counts CString characters, not UTF-8 bytes, and keeps the low byte only: a length of 300 is sent
// as 44.
std::uint8_t Count(const CString& Text) { return static_cast<std::uint8_t>(Text.GetLength()); }

}  // namespace

std::size_t CUploadPayload::BuildAnnouncement(std::uint8_t* Frame,
                                              const CUploadAnnouncement& Announced, bool Quick,
                                              CAES& SessionAes) {
    const CAnnouncementLayout& at = Quick ? Quick35 : Plain32;
    const CString digest = CString::FromUtf8(Announced.Digest);
    // This order is the one ParseAnnouncement splits by; the digest comes last in both forms.
    const std::string text = Announced.Folder.ToUtf8() + Announced.File.ToUtf8() +
                             (Quick ? Announced.ExchangeName.ToUtf8() : std::string()) +
                             Announced.Digest;
    const std::size_t n = text.size();
    // Leaves room for the header and one filler byte, so the copy of the text below cannot run
    // past plain. A negative size would turn into a huge unsigned one.
    if (n > CPacketFrame::MaxEncryptedLong - at.Header - 1 || Announced.Size < 0) return 0;
    std::uint8_t plain[CPacketFrame::MaxEncryptedLong] = {};
    plain[1] = Count(Announced.Folder);
    plain[2] = Count(Announced.File);
    plain[3] = Count(digest);
    plain[TextCountAt] = static_cast<std::uint8_t>(n);
    if (Quick) plain[ExchangeCountAt] = Count(Announced.ExchangeName);
    const _FILETIME& time = Announced.WriteTime;
    PutLittle64(plain + at.TimeAt,
                (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    PutLittle64(plain + at.TimeAt + 8, static_cast<unsigned long long>(Announced.Size));
    if (Quick) std::memcpy(plain + at.KeyAt, Announced.ExchangeKey, sizeof Announced.ExchangeKey);
    std::memcpy(plain + at.Header, text.data(), n);
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedLong];
    // The first length includes the filler byte after the text, the second stops before it.
    const std::size_t e = CPacketFrame::EncryptPayload(SessionAes, plain, at.Header + n + 1,
                                                       at.Header + n, encrypted, sizeof encrypted);
    if (e == 0) return 0;
    // Must come before the frame is built: bytes the builder does not set stay random, while
    // filling afterwards would destroy the frame. Both failures above return with Frame untouched.
    CSecureRandom::Fill(Frame, CPacketFrame::LongFrameLength);
    const std::uint8_t command =
        Quick ? PacketCommand::AnnounceTransmitFile : PacketCommand::PrepareTransmitFile;
    return CPacketFrame::BuildEncryptedLong(Frame, command, encrypted, e, false);
}

bool CUploadPayload::ParseAnnouncement(const CFrameView& View, bool Quick, CAES& SessionAes,
                                       CUploadAnnouncement& Announced) {
    const CAnnouncementLayout& at = Quick ? Quick35 : Plain32;
    std::vector<std::uint8_t> plain;
    CString text;
    if (!CPayloadText::Decrypt(View, SessionAes, at.Header, TextCountAt, 1, plain, text) ||
        plain[3] != DigestLength)
        return false;
    // The counts stand in text order, not header order: the exchange name's count is byte 5 but
    // its text lies before the digest.
    const std::vector<std::size_t> counts =
        Quick ? std::vector<std::size_t>{plain[1], plain[2], plain[ExchangeCountAt], plain[3]}
              : std::vector<std::size_t>{plain[1], plain[2], plain[3]};
    std::vector<CString> fields;
    if (!CPayloadText::Split(text, counts, fields)) return false;
    Announced.Folder = fields[0];
    Announced.File = fields[1];
    Announced.Digest = fields.back().ToUtf8();
    const unsigned long long time = Little64(plain.data() + at.TimeAt);
    Announced.WriteTime.dwLowDateTime = static_cast<std::uint32_t>(time);
    Announced.WriteTime.dwHighDateTime = static_cast<std::uint32_t>(time >> 32);
    Announced.Size = static_cast<long long>(Little64(plain.data() + at.TimeAt + 8));
    if (Quick) {
        Announced.ExchangeName = fields[2];
        std::memcpy(Announced.ExchangeKey, plain.data() + at.KeyAt, sizeof Announced.ExchangeKey);
    }
    // The count checked above is in characters, so the length in bytes is tested again. When this
    // fails, Announced has already been filled.
    return Announced.Digest.size() == DigestLength;
}

std::size_t CUploadPayload::BuildDataFrame(CAES& SessionAes, std::uint8_t* Chunk,
                                           std::size_t Length, std::uint8_t* Frame,
                                           const char* Digest) {
    // Taken before the scrambling below overwrites the file bytes. A Digest passed in must hold at
    // least 32 characters, since that many are copied into the frame.
    const std::string digest = Digest != nullptr ? Digest : Md5Text(Chunk + 1, Length);
    // The key byte in front, every file byte scrambled with it.
    Chunk[0] = CSecureRandom::Byte();
    CPacketFrame::Scramble(Chunk, Length + 1);
    unsigned int e = 0;
    SessionAes.EncryptBinary(reinterpret_cast<const char*>(Chunk),
                             static_cast<unsigned int>(Length + 1),
                             reinterpret_cast<char*>(Frame + DataAt), &e);
    Frame[0] = CPacketFrame::RequestMagic[0];
    Frame[1] = CPacketFrame::RequestMagic[1];
    Frame[2] = PacketCommand::TXFileClient2Server;
    Frame[3] = CheckedHeaderLength;
    // Both lengths travel because the padding hides the real one. For 100 file bytes, P is 101 and
    // E is 112, which leaves 63888 bytes to fill at the end.
    CPacketFrame::PutLength16(Frame + 4, e);
    CPacketFrame::PutLength16(Frame + 6, Length + 1);
    Frame[8] = DataMarker;
    // Bytes 0 to 8 must all be set by now, as the checksum is taken over them.
    Frame[ChecksumAt] = CPacketFrame::CalculateChecksum(Frame, ChecksumAt);
    std::memcpy(Frame + DigestAt, digest.data(), DigestLength);
    // Only the last chunk leaves room, which is filled with random bytes.
    if (e < EncryptedBytes) CSecureRandom::Fill(Frame + DataAt + e, EncryptedBytes - e);
    return DataFrameLength;
}

std::size_t CUploadPayload::BuildEndFrame(std::uint8_t* Frame) {
    return CPacketFrame::BuildShort(Frame, PacketCommand::TXFileClient2Server, nullptr, 0);
}

long CUploadPayload::ReadDataFrame(CAES& SessionAes, const std::uint8_t* Frame,
                                   std::size_t Length, std::uint8_t* Plain,
                                   CMD5Deferred* Beside) {
    // The length is tested first, so the fixed offsets read afterwards lie inside the frame.
    if (Length != DataFrameLength || Frame[3] != CheckedHeaderLength || Frame[8] != DataMarker ||
        CPacketFrame::CalculateChecksum(Frame, ChecksumAt) != Frame[ChecksumAt])
        return -1;
    const std::size_t e = CPacketFrame::GetLength16(Frame + 4);
    const std::size_t p = CPacketFrame::GetLength16(Frame + 6);
    // P covers the key byte and at least one file byte, and E must be P rounded up to whole
    // blocks: with P = 101 only 112 passes. Testing e < p first keeps the unsigned difference from
    // wrapping.
    if (p < 2 || e > EncryptedBytes || e % CAES::BlockSize != 0 || e < p ||
        e - p >= CAES::BlockSize)
        return -1;
    unsigned int plain = 0;
    SessionAes.DecryptBinary(reinterpret_cast<const char*>(Frame + DataAt),
                             static_cast<unsigned int>(e), reinterpret_cast<char*>(Plain), &plain);
    // Drops the key byte as it unscrambles, so the p - 1 file bytes start at Plain[0].
    CPacketFrame::UnscrambleDown(Plain, p);
    // Plain has been overwritten by the time a mismatch shows, so its content counts only when the
    // result is not -1.
    if (Md5Text(Plain, p - 1, Beside).compare(0, DigestLength,
                                      reinterpret_cast<const char*>(Frame + DigestAt),
                                      DigestLength) != 0)
        return -1;
    return static_cast<long>(p - 1);
}

std::size_t CUploadPayload::BuildDoneQuery(std::uint8_t* Frame) {
    return CPacketFrame::BuildShort(Frame, PacketCommand::DownloadFileDone, DoneQuery[0],
                                    DoneQuery[1]);
}

bool CUploadPayload::IsDoneQuery(const CFrameView& View) {
    // The length is compared first, so both payload bytes exist when they are read.
    return View.PayloadLength == 2 && View.Payload[0] == DoneQuery[0] &&
           View.Payload[1] == DoneQuery[1];
}
