/*
 * Builds and checks the frames of the packet protocol and converts their payloads. The counted
 * forms, short requests and answers alike, go through BuildCounted and CheckCountedFrame and
 * differ only in their magic bytes; the 512-byte long form has its own pair. For an encrypted
 * request the caller runs EncryptPayload first and frames its output, while a receiver checks the
 * frame first and then passes the view's payload to DecryptPayload. Nothing is stored between
 * calls, and a view only points into the caller's buffer, so it is valid no longer than that
 * buffer's content.
 */
#include "Common/CPacketFrame.h"

#include <cstring>

#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"

namespace {

// LengthByte is cut to eight bits, so callers limit or reduce it beforehand.
void PutHeader(std::uint8_t* Frame, const std::uint8_t Magic[2], std::uint8_t CommandID,
               std::size_t LengthByte) {
    Frame[0] = Magic[0];
    Frame[1] = Magic[1];
    Frame[2] = CommandID;
    Frame[3] = static_cast<std::uint8_t>(LengthByte);
}

bool HasMagic(const std::uint8_t* Data, const std::uint8_t Magic[2]) {
    return Data[0] == Magic[0] && Data[1] == Magic[1];
}

// Header, L payload bytes and a checksum, all within Length bytes.
bool CheckCountedFrame(const std::uint8_t* Data, std::size_t Length, const std::uint8_t Magic[2],
                       CFrameView& View) {
    // Five bytes is the smallest frame, one with an empty payload; this makes reading Data[3]
    // below valid.
    if (Length < CPacketFrame::FrameOverhead || !HasMagic(Data, Magic)) return false;
    std::size_t payload = Data[3];
    std::size_t checked = CPacketFrame::HeaderLength + payload;
    // The claimed length must fit what was received before the checksum is read. With L = 35 the
    // checksum is at offset 39 and 40 bytes are needed. Extra bytes behind the frame are accepted,
    // and FrameLength tells where it ends.
    if (checked + 1 > Length) return false;
    if (CPacketFrame::CalculateChecksum(Data, checked) != Data[checked]) return false;
    // View is filled only after all checks, so a failed call leaves it unchanged.
    View.CommandID = Data[2];
    View.Payload = Data + CPacketFrame::HeaderLength;
    View.PayloadLength = payload;
    View.FrameLength = checked + 1;
    return true;
}

// Does not check Length or the size of Frame: callers limit Length to 255 and provide Length + 5
// bytes.
std::size_t BuildCounted(std::uint8_t* Frame, const std::uint8_t Magic[2], std::uint8_t CommandID,
                         const std::uint8_t* Payload, std::size_t Length) {
    PutHeader(Frame, Magic, CommandID, Length);
    // memmove allows a payload that already lies in Frame, from byte 4 on; the header has been
    // written by now and would have overwritten anything before that. With Length 0, Payload may
    // be null.
    if (Length > 0) std::memmove(Frame + CPacketFrame::HeaderLength, Payload, Length);
    std::size_t checked = CPacketFrame::HeaderLength + Length;
    // Last step, because the checksum covers the header and the payload.
    Frame[checked] = CPacketFrame::CalculateChecksum(Frame, checked);
    return checked + 1;
}

// To[i] = From[i] ^ Key for Count bytes, eight at a time (a data frame
// holds 64000). To may be From or lie below it: each word is read before
// the word written below it could reach it.
void XorBytes(const std::uint8_t* From, std::uint8_t* To, std::size_t Count, std::uint8_t Key) {
    // Repeats the key in all eight bytes, 0xA5 becoming 0xA5A5A5A5A5A5A5A5, so the result does not
    // depend on the machine's byte order.
    const std::uint64_t keys = Key * 0x0101010101010101ULL;
    std::size_t i = 0;
    for (; i + sizeof keys <= Count; i += sizeof keys) {
        std::uint64_t word;
        // memcpy lets the word sit at any address; the callers start at Data + 1, which is often
        // unaligned.
        std::memcpy(&word, From + i, sizeof word);
        word ^= keys;
        std::memcpy(To + i, &word, sizeof word);
    }
    // Handles the last 0 to 7 bytes.
    for (; i < Count; ++i) To[i] = From[i] ^ Key;
}

}  // namespace

// A Ping without payload, AA 55 01 00, gives FE. An empty range gives 0.
std::uint8_t CPacketFrame::CalculateChecksum(const std::uint8_t* Data, std::size_t Length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < Length; ++i) sum ^= Data[i];
    return sum;
}

std::size_t CPacketFrame::BuildShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                     const std::uint8_t* Payload, std::size_t Length) {
    if (Length > MaxShortPayload) return 0;
    return BuildCounted(Frame, RequestMagic, CommandID, Payload, Length);
}

std::size_t CPacketFrame::BuildShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                     std::uint8_t First, std::uint8_t Second) {
    const std::uint8_t payload[2] = {First, Second};
    return BuildShort(Frame, CommandID, payload, 2);
}

std::size_t CPacketFrame::BuildEncryptedShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                              const std::uint8_t* Encrypted, std::size_t E) {
    if (E > MaxEncryptedShort) return 0;
    return BuildCounted(Frame, RequestMagic, CommandID, Encrypted, E);
}

std::size_t CPacketFrame::BuildEncryptedLong(std::uint8_t* Frame, std::uint8_t CommandID,
                                             const std::uint8_t* Encrypted, std::size_t E,
                                             bool LengthByteModulo) {
    if (E > MaxEncryptedLong) return 0;
    // For E = 304 byte 3 is 48 or 0, and bytes 4-5 are 01 30. One byte cannot hold E, so
    // CheckLongRequest reads only the 16-bit field.
    PutHeader(Frame, RequestMagic, CommandID, LengthByteModulo ? E % 256 : 0);
    PutLength16(Frame + 4, E);
    if (E > 0) std::memmove(Frame + 6, Encrypted, E);
    // At the largest E, 496, the checksum is at offset 502, still inside the 512 bytes.
    Frame[6 + E] = CalculateChecksum(Frame, 6 + E);
    return LongFrameLength;
}

bool CPacketFrame::CheckShortRequest(const std::uint8_t* Data, std::size_t Length,
                                     CFrameView& View) {
    return CheckCountedFrame(Data, Length, RequestMagic, View);
}

bool CPacketFrame::CheckLongRequest(const std::uint8_t* Data, std::size_t Length,
                                    CFrameView& View) {
    // Demanding all 512 bytes first makes every later read valid, since E is limited to 496 before
    // it is used as an offset.
    if (Length < LongFrameLength || !HasMagic(Data, RequestMagic)) return false;
    std::size_t e = GetLength16(Data + 4);
    if (e > MaxEncryptedLong) return false;
    if (CalculateChecksum(Data, 6 + e) != Data[6 + e]) return false;
    View.CommandID = Data[2];
    View.Payload = Data + 6;
    View.PayloadLength = e;
    View.FrameLength = LongFrameLength;
    return true;
}

// Long and short requests share the same magic, and byte 3 does not tell them apart, so the
// command ID has to decide which check applies.
bool CPacketFrame::IsLongRequest(std::uint8_t CommandID) {
    return CommandID == PacketCommand::PrepareReceiveFile ||
           CommandID == PacketCommand::PrepareTransmitFile ||
           CommandID == PacketCommand::DeleteServerFile ||
           CommandID == PacketCommand::AnnounceTransmitFile;
}

std::size_t CPacketFrame::BuildAnswer(std::uint8_t* Frame, std::uint8_t CommandID,
                                      const std::uint8_t* Payload, std::size_t Length) {
    if (Length > MaxShortPayload) return 0;
    return BuildCounted(Frame, AnswerMagic, CommandID, Payload, Length);
}

bool CPacketFrame::CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length) {
    CFrameView view;
    return CheckCountedFrame(Data, Length, AnswerMagic, view);
}

bool CPacketFrame::CheckAnswer(const std::uint8_t* Data, std::size_t Length, CFrameView& View) {
    return CheckCountedFrame(Data, Length, AnswerMagic, View);
}

// The payload length is tested before the two bytes are read, so a longer answer that merely
// begins with Status does not match.
bool CPacketFrame::HasStatus(const std::uint8_t* Data, std::size_t Length,
                             const std::uint8_t Status[2]) {
    CFrameView view;
    return CheckAnswer(Data, Length, view) && view.PayloadLength == 2 &&
           view.Payload[0] == Status[0] && view.Payload[1] == Status[1];
}

void CPacketFrame::Scramble(std::uint8_t* Data, std::size_t Length) {
    // The guard also keeps Length - 1 from wrapping around when Length is 0.
    if (Length > 1) XorBytes(Data + 1, Data + 1, Length - 1, Data[0]);
}

void CPacketFrame::UnscrambleDown(std::uint8_t* Data, std::size_t Length) {
    // The key is passed by value, so it is not lost when the first write replaces Data[0]. The
    // last byte, Data[Length - 1], keeps its old scrambled value.
    if (Length > 1) XorBytes(Data + 1, Data, Length - 1, Data[0]);
}

std::size_t CPacketFrame::EncryptPayload(CAES& Aes, std::uint8_t* Plain, std::size_t PlainLength,
                                         std::size_t ScrambledLength, std::uint8_t* Encrypted,
                                         std::size_t MaxEncrypted) {
    // Rounds up to whole blocks: 55 bytes become 64, while 64 stay 64.
    std::size_t padded = (PlainLength + CAES::BlockSize - 1) / CAES::BlockSize * CAES::BlockSize;
    if (PlainLength == 0 || padded > MaxEncrypted) return 0;
    // The key must be in place before Scramble, which reads it from byte 0. Plain is changed in
    // place, so the caller's readable text is gone afterwards.
    Plain[0] = CSecureRandom::Byte();
    Scramble(Plain, ScrambledLength < PlainLength ? ScrambledLength : PlainLength);
    unsigned int e = 0;
    Aes.EncryptBinary(reinterpret_cast<const char*>(Plain), static_cast<unsigned int>(PlainLength),
                      reinterpret_cast<char*>(Encrypted), &e);
    return e;
}

std::size_t CPacketFrame::DecryptPayload(CAES& Aes, const std::uint8_t* Encrypted, std::size_t E,
                                         std::uint8_t* Plain, std::size_t ScrambledLength) {
    unsigned int plain = 0;
    Aes.DecryptBinary(reinterpret_cast<const char*>(Encrypted), static_cast<unsigned int>(E),
                      reinterpret_cast<char*>(Plain), &plain);
    // Limited to what was really decrypted; when nothing was, the length is 0 and Plain is left
    // alone.
    Unscramble(Plain, ScrambledLength < plain ? ScrambledLength : plain);
    return plain;
}

void CPacketFrame::PutLength16(std::uint8_t* At, std::size_t Value) {
    At[0] = static_cast<std::uint8_t>((Value >> 8) & 0xFF);
    At[1] = static_cast<std::uint8_t>(Value & 0xFF);
}

std::size_t CPacketFrame::GetLength16(const std::uint8_t* At) {
    return (static_cast<std::size_t>(At[0]) << 8) | At[1];
}

// Widens each byte to the character with the same code and decodes no UTF-8: byte 0xE4 becomes
// U+00E4. Texts sent as UTF-8, like those of the login, need CString::FromUtf8 instead.
CString CPacketFrame::BytesToText(const std::uint8_t* Data, std::size_t Length) {
    return CString(std::wstring(Data, Data + Length));
}
