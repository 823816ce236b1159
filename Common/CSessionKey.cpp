/*
 * Builds and reads both directions of the session key exchange. The client sends a secret under a
 * text key derived from the global key; the server recovers it with ParseRequest and uses it as
 * the binary key that wraps the session key in BuildAnswerBlock. The client unwraps that block
 * with ReadAnswerBlock, using the same secret, so it has to keep the secret until the answer
 * arrives. Both directions go through CipherScrambled, which keeps their formats alike.
 */
#include "Common/CSessionKey.h"

#include <cstring>

#include "Common/BuildSettings.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Generator.h"

namespace {

CString DigestPrefix(const CString& Text) {
    CMD5Generator md5;
    return md5.Generate(Text).Left(static_cast<int>(CSessionKey::KeyLength));
}

// Scrambles (or unscrambles) a 16-byte value with its first byte and runs
// it through one block of the cipher.
void CipherScrambled(CAES& Aes, const std::uint8_t* In, std::uint8_t* Out, bool Encrypt) {
    std::uint8_t block[CSessionKey::KeyLength];
    // The two branches mirror each other: scramble then encrypt, decrypt then unscramble. Changing
    // the order in one alone would break the round trip. The local block leaves In unmodified.
    if (Encrypt) {
        std::memcpy(block, In, sizeof block);
        CPacketFrame::Scramble(block, sizeof block);
        Aes.EncryptCharArray(reinterpret_cast<const char*>(block), sizeof block,
                             reinterpret_cast<char*>(Out));
    } else {
        Aes.DecryptBlock(reinterpret_cast<const char*>(In), reinterpret_cast<char*>(block));
        CPacketFrame::Unscramble(block, sizeof block);
        std::memcpy(Out, block, sizeof block);
    }
    std::memset(block, 0, sizeof block);
}

}  // namespace

// The constant comes before the global key; both ends must join them in this order, or their
// digests and keys differ.
CString CSessionKey::DeriveTextKey(const CString& GlobalKey) {
    CString text = CString::FromUtf8(BuildSettings::SessionKeyConstant);
    text += GlobalKey;
    return DigestPrefix(text);
}

CString CSessionKey::RelayKey() {
    CString text = CString::FromUtf8(BuildSettings::RelayKeyPieceA);
    text += CString::FromUtf8(BuildSettings::RelayKeyPieceB);
    return DigestPrefix(text);
}

std::size_t CSessionKey::BuildRequest(std::uint8_t* Frame, const CString& GlobalKey,
                                      const std::uint8_t Secret[KeyLength]) {
    std::uint8_t payload[RequestLength - CPacketFrame::FrameOverhead];
    std::memcpy(payload, RequestTag, sizeof RequestTag);
    CSecureRandom::Fill(payload + sizeof RequestTag, FillerLength);
    CAES aes;
    aes.SetKey(DeriveTextKey(GlobalKey));
    // BlockOffset counts from the start of the frame, so the 4 header bytes come off: 20 - 4 = 16,
    // right behind the 3 tag and 13 filler bytes.
    CipherScrambled(aes, Secret, payload + BlockOffset - CPacketFrame::HeaderLength, true);
    return CPacketFrame::BuildShort(Frame, PacketCommand::GetSessionKey, payload, sizeof payload);
}

// Call this before ReadAnswerBlock, which decrypts whatever block it gets and cannot report a
// refusal.
bool CSessionKey::IsBackupRefusal(const std::uint8_t Block[KeyLength]) {
    for (std::size_t i = 0; i < KeyLength; ++i)
        if (Block[i] != 0) return false;
    return true;
}

void CSessionKey::ReadAnswerBlock(const std::uint8_t Secret[KeyLength],
                                  const std::uint8_t Block[KeyLength],
                                  std::uint8_t SessionKey[KeyLength]) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Secret));
    CipherScrambled(aes, Block, SessionKey, false);
}

bool CSessionKey::ParseRequest(const std::uint8_t* Frame, std::size_t Length,
                               const CString& GlobalKey, std::uint8_t Secret[KeyLength]) {
    CFrameView view;
    if (!CPacketFrame::CheckShortRequest(Frame, Length, view)) return false;
    // The length is compared before the tag, so the tag and the block at bytes 20 to 35 are read
    // only from a frame of 37 bytes.
    if (view.CommandID != PacketCommand::GetSessionKey || view.FrameLength != RequestLength ||
        std::memcmp(view.Payload, RequestTag, sizeof RequestTag) != 0)
        return false;
    CAES aes;
    aes.SetKey(DeriveTextKey(GlobalKey));
    CipherScrambled(aes, Frame + BlockOffset, Secret, false);
    // True covers the frame's form only. A request made under another global key still passes, but
    // yields a different Secret.
    return true;
}

void CSessionKey::BuildAnswerBlock(const std::uint8_t Secret[KeyLength],
                                   const std::uint8_t SessionKey[KeyLength],
                                   std::uint8_t Block[KeyLength]) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Secret));
    CipherScrambled(aes, SessionKey, Block, true);
}

std::size_t CSessionKey::BuildAnswer(std::uint8_t* Frame, const std::uint8_t Block[KeyLength]) {
    return CPacketFrame::BuildAnswer(Frame, PacketCommand::GetSessionKey, Block, KeyLength);
}
