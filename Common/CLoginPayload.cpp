/*
 * Builds and reads the encrypted login and relay-identifier requests and the unencrypted login
 * answer, all framed by CPacketFrame. A request builder lays out its plaintext with byte 0 left
 * free for the scramble key, sets the AES key and passes both to EncryptIntoFrame, which encrypts,
 * wipes the plaintext and frames the result. The parsers go the other way through DecryptRequest,
 * then check marker and counts before cutting out the texts. No state is kept between calls, so
 * both ends agree only through the key and the byte offsets used here.
 */
#include "Common/CLoginPayload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Common/BuildSettings.h"
#include "Common/CPacketFrame.h"
#include "Common/CSessionKey.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Generator.h"

namespace {

constexpr std::size_t MaxPlain = CPacketFrame::MaxEncryptedShort;

// Overwrites plaintext that held a password before the stack or heap
// space is reused.
void Wipe(void* Data, std::size_t Length) {
    // Volatile forces the compiler to perform these writes; plain stores to a buffer that is not
    // read again could be dropped.
    volatile auto* bytes = static_cast<volatile unsigned char*>(Data);
    for (std::size_t i = 0; i < Length; ++i) bytes[i] = 0;
}

std::size_t EncryptIntoFrame(std::uint8_t* Frame, std::uint8_t CommandID, CAES& Aes,
                             std::uint8_t* Plain, std::size_t PlainLength) {
    std::uint8_t encrypted[MaxPlain];
    std::size_t e = CPacketFrame::EncryptPayload(Aes, Plain, PlainLength, PlainLength, encrypted,
                                                 sizeof encrypted);
    // Must follow the encryption, which reads this buffer, and precede the return so that a failed
    // encryption is wiped too.
    Wipe(Plain, PlainLength);
    if (e == 0) return 0;
    return CPacketFrame::BuildEncryptedShort(Frame, CommandID, encrypted, e);
}

// Checks an encrypted short request of CommandID and decrypts it into
// Plain (MaxPlain + 1 bytes); the whole payload is unscrambled.
std::size_t DecryptRequest(const std::uint8_t* Frame, std::size_t Length, std::uint8_t CommandID,
                           CAES& Aes, std::uint8_t* Plain) {
    CFrameView view;
    if (!CPacketFrame::CheckShortRequest(Frame, Length, view) || view.CommandID != CommandID)
        return 0;
    // The frame check accepts up to 255 payload bytes, but Plain is sized for 240 and AES works on
    // whole blocks only.
    if (view.PayloadLength == 0 || view.PayloadLength % CAES::BlockSize != 0 ||
        view.PayloadLength > MaxPlain)
        return 0;
    // The sender scrambles before the zero padding is added, so after unscrambling the whole
    // payload the padding holds copies of the key byte, not zeros. The returned length includes
    // it, hence the explicit counts in both plaintexts.
    return CPacketFrame::DecryptPayload(Aes, view.Payload, view.PayloadLength, Plain,
                                        view.PayloadLength);
}

bool HasMarker(const std::uint8_t* At, const std::uint8_t Marker[2]) {
    return At[0] == Marker[0] && At[1] == Marker[1];
}

}  // namespace

// Both ends compute this from the same two names; ParseRequest relies on the result being
// HashLength characters long.
CString CLoginPayload::LoginDigest(const CString& Username, const CString& ClientName) {
    CString text = Username;
    text += ClientName;
    CMD5Generator md5;
    return md5.Generate(text);
}

std::size_t CLoginPayload::BuildRequest(std::uint8_t* Frame, const CLoginData& Data,
                                        const std::uint8_t SessionKey[16]) {
    CString text = Data.Username;
    text += Data.Userpassword;
    text += Data.Projectname;
    text += Data.ClientName;
    text += LoginDigest(Data.Username, Data.ClientName);
    std::string bytes = text.ToUtf8();
    std::size_t n = bytes.size();
    std::size_t plainLength = LoginHeader + n;
    // Tests the padded size, since that is what travels. With 16-byte blocks n may be at most 231:
    // 9 + 231 = 240. For "anna", "pw12", "docs" and "pc", n is 14 + 32 = 46, the plaintext 55
    // bytes, the encrypted payload 64 and the frame 69.
    if ((plainLength + CAES::BlockSize - 1) / CAES::BlockSize * CAES::BlockSize > MaxPlain) {
        Wipe(&bytes[0], n);
        return 0;
    }
    std::uint8_t plain[MaxPlain];
    plain[1] = BuildSettings::LoginMarker[0];
    plain[2] = BuildSettings::LoginMarker[1];
    plain[3] = Data.OverwriteSyncRunning ? OverwriteSyncMark : 0x00;
    // These four count characters, while plain[8] counts UTF-8 bytes: "Jörg" is 4 characters but 5
    // bytes. A character takes at least one byte, so the limit on n keeps every count within one
    // byte.
    plain[4] = static_cast<std::uint8_t>(Data.Username.GetLength());
    plain[5] = static_cast<std::uint8_t>(Data.Userpassword.GetLength());
    plain[6] = static_cast<std::uint8_t>(Data.Projectname.GetLength());
    plain[7] = static_cast<std::uint8_t>(Data.ClientName.GetLength());
    plain[8] = static_cast<std::uint8_t>(n);
    std::memcpy(plain + LoginHeader, bytes.data(), n);
    Wipe(&bytes[0], n);
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    return EncryptIntoFrame(Frame, PacketCommand::Login, aes, plain, plainLength);
}

bool CLoginPayload::ParseRequest(const std::uint8_t* Frame, std::size_t Length,
                                 const std::uint8_t SessionKey[16], CLoginData& Data) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    // One byte more than the largest payload, as DecryptPayload requires.
    std::uint8_t plain[MaxPlain + 1];
    std::size_t got = DecryptRequest(Frame, Length, PacketCommand::Login, aes, plain);
    // The length test comes first so that the header bytes read below were really decrypted. Byte
    // 0 is the scramble key, so the marker starts at byte 1.
    if (got < LoginHeader || !HasMarker(plain + 1, BuildSettings::LoginMarker)) return false;
    std::size_t n = plain[8];
    if (LoginHeader + n > got) return false;
    // Everything needed from the header is copied out before plain is wiped below.
    int counts[4] = {plain[4], plain[5], plain[6], plain[7]};
    int total = counts[0] + counts[1] + counts[2] + counts[3];
    Data.OverwriteSyncRunning = plain[3] == OverwriteSyncMark;
    CString text = CString::FromUtf8(std::string(plain + LoginHeader, plain + LoginHeader + n));
    Wipe(plain, sizeof plain);
    // Compared after UTF-8 decoding because the counts are in characters. Equality means the Mid
    // calls below cover the text exactly, with the digest as its last 32 characters.
    if (text.GetLength() != total + static_cast<int>(HashLength)) return false;
    CString* fields[4] = {&Data.Username, &Data.Userpassword, &Data.Projectname, &Data.ClientName};
    int at = 0;
    // With counts 4, 4, 4 and 2 the texts start at 0, 4, 8 and 12, and at ends on 14, where the
    // digest begins.
    for (int i = 0; i < 4; ++i) {
        *fields[i] = text.Mid(at, counts[i]);
        at += counts[i];
    }
    // Data is already filled when the digest is compared, so a caller must not use it after a
    // false result.
    return text.Mid(at, HashLength) == LoginDigest(Data.Username, Data.ClientName);
}

std::size_t CLoginPayload::BuildAnswer(std::uint8_t* Frame, std::uint8_t Status,
                                       const CString& TotalHash) {
    std::uint8_t payload[AnswerLength - CPacketFrame::FrameOverhead] = {};
    payload[0] = 0x55;
    payload[1] = Status;
    std::string hash = TotalHash.ToUtf8();
    // Copies at most 32 bytes, so a longer hash is cut off and the last payload byte stays zero.
    std::memcpy(payload + 2, hash.data(), std::min(hash.size(), HashLength));
    return CPacketFrame::BuildAnswer(Frame, PacketCommand::Login, payload, sizeof payload);
}

bool CLoginPayload::ReadAnswer(const std::uint8_t* Frame, std::size_t Length,
                               std::uint8_t& Status, CString& TotalHash) {
    CFrameView view;
    if (!CPacketFrame::CheckAnswer(Frame, Length, view)) return false;
    // The exact length, 40 - 5 = 35, guarantees that the status and all 32 hash bytes exist before
    // they are read.
    if (view.PayloadLength != AnswerLength - CPacketFrame::FrameOverhead || view.Payload[0] != 0x55)
        return false;
    Status = view.Payload[1];
    TotalHash = CPacketFrame::BytesToText(view.Payload + 2, HashLength);
    return true;
}

std::size_t CLoginPayload::BuildMachineIdentifierRequest(std::uint8_t* Frame,
                                                         const CString& Identifier) {
    std::size_t count = static_cast<std::size_t>(Identifier.GetLength());
    std::size_t plainLength = MachineHeader + count;
    // No rounding is needed here: MaxPlain is itself a multiple of the block size, so 240 bytes or
    // fewer never pad beyond it. That leaves 236 characters for the identifier.
    if (plainLength > MaxPlain) return 0;
    std::uint8_t plain[MaxPlain];
    plain[1] = BuildSettings::RelayMarker[0];
    plain[2] = BuildSettings::RelayMarker[1];
    plain[3] = static_cast<std::uint8_t>(count);
    // One byte per character, matching BytesToText in the parser, so only character codes up to
    // 255 survive the round trip.
    for (std::size_t i = 0; i < count; ++i)
        plain[MachineHeader + i] = static_cast<std::uint8_t>(Identifier.GetAt(static_cast<int>(i)));
    CAES aes;
    aes.SetKey(CSessionKey::RelayKey());
    return EncryptIntoFrame(Frame, PacketCommand::MachineIdentifier, aes, plain, plainLength);
}

bool CLoginPayload::ParseMachineIdentifierRequest(const std::uint8_t* Frame, std::size_t Length,
                                                  CString& Identifier) {
    CAES aes;
    aes.SetKey(CSessionKey::RelayKey());
    std::uint8_t plain[MaxPlain + 1];
    std::size_t got = DecryptRequest(Frame, Length, PacketCommand::MachineIdentifier, aes, plain);
    if (got < MachineHeader || !HasMarker(plain + 1, BuildSettings::RelayMarker)) return false;
    std::size_t count = plain[3];
    // The count comes from the sender and must stay inside the decrypted bytes; padding makes got
    // larger than the real text, so equality cannot be demanded.
    if (MachineHeader + count > got) return false;
    Identifier = CPacketFrame::BytesToText(plain + MachineHeader, count);
    return true;
}
