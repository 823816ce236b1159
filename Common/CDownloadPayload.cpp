/*
 * Converts between download values and raw frames, with a builder and a reader for the request,
 * the ready answer and the data answer. Both halves of a pair rely on the same offsets, so a
 * change to one must be made in the other. Requests go through the payload encryption of
 * CPacketFrame, whereas data answers run AES directly over a block of fixed size and are verified
 * by their MD5 text after decryption. The methods keep no state; buffers and the session cipher
 * come from the caller.
 */
#include "Common/CDownloadPayload.h"

#include <cstring>
#include <string>

#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Deferred.h"

namespace {

constexpr std::size_t KeyOffset = 5;
// The 16 key bytes from offset 5 end here: 5 + 16 = 21. The names follow without a separator.
constexpr std::size_t NamesOffset = 21;
constexpr std::size_t RequestFixed = 22;  // plaintext bytes besides the names
constexpr std::uint8_t OverConnection = 0xCC;
constexpr std::uint8_t ThroughExchange = 0xAA;
constexpr std::uint8_t ReadyMarker = 0xAA;
// Marker, 32 digest characters and the name length: 1 + 32 + 1 = 34.
constexpr std::size_t ReadyFixed = 34;  // payload bytes besides the name
// The reader takes the length byte as signed, so 127 is the largest length it can accept.
constexpr int ReadyMaxLength = 127;
constexpr std::size_t DigestOffset = 7;
// The digest text starts at 7 and takes 32 bytes: 7 + 32 = 39, and with the 64000 encrypted bytes
// the frame reaches 64039.
constexpr std::size_t DataOffset = 39;

}  // namespace

std::size_t CDownloadPayload::BuildRequest(std::uint8_t* Frame, const CDownloadRequest& Request,
                                           CAES& SessionAes) {
    const std::string folder = Request.Foldername.ToUtf8();
    const std::string file = Request.Filename.ToUtf8();
    const std::size_t n = folder.size() + file.size();
    if (n > MaxNamesBytes) return 0;
    std::uint8_t plain[RequestFixed + MaxNamesBytes] = {};
    // These two counts are characters, while plain[3] counts UTF-8 bytes: a folder named Bücher
    // has 6 characters but 7 bytes. The casts keep the low 8 bits, so 300 name bytes are stored as
    // 44.
    plain[1] = static_cast<std::uint8_t>(Request.Foldername.GetLength());
    plain[2] = static_cast<std::uint8_t>(Request.Filename.GetLength());
    plain[3] = static_cast<std::uint8_t>(n);
    plain[4] = Request.OverConnection ? OverConnection : ThroughExchange;
    std::memcpy(plain + KeyOffset, Request.Key, sizeof Request.Key);
    std::memcpy(plain + NamesOffset, folder.data(), folder.size());
    std::memcpy(plain + NamesOffset + folder.size(), file.data(), file.size());
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedLong];
    const std::size_t e = CPacketFrame::EncryptPayload(SessionAes, plain, RequestFixed + n,
                                                       NamesOffset + n, encrypted,
                                                       sizeof encrypted);
    if (e == 0) return 0;
    std::memset(Frame, 0, CPacketFrame::LongFrameLength);
    return CPacketFrame::BuildEncryptedLong(Frame, PacketCommand::PrepareReceiveFile, encrypted, e,
                                            true);
}

bool CDownloadPayload::ParseRequest(const CFrameView& View, CAES& SessionAes,
                                    CDownloadRequest& Request) {
    std::uint8_t plain[CPacketFrame::MaxEncryptedLong + 1] = {};
    const std::size_t length =
        CPacketFrame::DecryptPayload(SessionAes, View.Payload, View.PayloadLength, plain, 0);
    if (length < RequestFixed) return false;
    // Only the fixed fields can be unscrambled at this point, because the count among them tells
    // how far the names reach. The names follow in the loop below.
    CPacketFrame::Unscramble(plain, NamesOffset);
    std::size_t n = length - RequestFixed;  // the largest the padding allows
    while (n > 0 && n % 256 != plain[3]) --n;
    // Padding adds less than one block, so at most one N fits. With 336 decrypted bytes the search
    // starts at 314, and a stored 44 stops it at 300; 300 + 22 + 16 = 338 is more than 336, so it
    // is accepted. A larger gap means a damaged request.
    if (n % 256 != plain[3] || n + RequestFixed + CAES::BlockSize <= length) return false;
    for (std::size_t i = NamesOffset; i < NamesOffset + n; ++i) plain[i] ^= plain[0];
    // A value other than 0xCC counts as the way through the exchange. From here on Request is
    // changed even if the method later returns false.
    Request.OverConnection = plain[4] == OverConnection;
    std::memcpy(Request.Key, plain + KeyOffset, sizeof Request.Key);
    const std::wstring names =
        CString::FromUtf8(std::string(reinterpret_cast<char*>(plain + NamesOffset), n)).toString();
    // The counts are in characters, so the split is made on the converted text: docsa.txt with
    // counts 4 and 5 gives docs and a.txt.
    for (std::size_t folder = plain[1]; folder <= names.size(); folder += 256) {
        if ((names.size() - folder) % 256 != plain[2]) continue;
        Request.Foldername = CString(names.substr(0, folder));
        Request.Filename = CString(names.substr(folder));
        return true;
    }
    return false;
}

std::size_t CDownloadPayload::BuildReadyAnswer(std::uint8_t* Frame, const char* Digest,
                                               const std::string& ServerName) {
    std::uint8_t payload[ReadyMaxLength];
    // A name longer than 127 - 34 = 93 bytes is cut to that length.
    const std::size_t n = std::min<std::size_t>(ServerName.size(), ReadyMaxLength - ReadyFixed);
    payload[0] = ReadyMarker;
    std::memcpy(payload + 1, Digest, DigestLength);
    payload[33] = static_cast<std::uint8_t>(n);
    std::memcpy(payload + ReadyFixed, ServerName.data(), n);
    return CPacketFrame::BuildAnswer(Frame, PacketCommand::FileReadyForTX, payload,
                                     ReadyFixed + n);
}

bool CDownloadPayload::ReadReadyAnswer(const std::uint8_t* Frame, CString& Digest,
                                       CString& ServerName) {
    // Read as signed, a length byte of 200 becomes -56 and fails the lower bound.
    const int l = static_cast<signed char>(Frame[3]);
    if (l < static_cast<int>(ReadyFixed) || l > ReadyMaxLength || Frame[4] != ReadyMarker)
        return false;
    Digest = CPacketFrame::BytesToText(Frame + 5, DigestLength);
    // The name must lie inside the frame's payload.
    const int n = std::min<int>(static_cast<signed char>(Frame[37]), l - static_cast<int>(ReadyFixed));
    ServerName = n > 0 ? CPacketFrame::BytesToText(Frame + 38, static_cast<std::size_t>(n))
                       : CString();
    return true;
}

// Length must not exceed ChunkBytes, as it is not checked here: the buffer and the size of the
// filler depend on it.
void CDownloadPayload::BuildDataAnswer(CAES& SessionAes, const std::uint8_t* Data,
                                       std::size_t Length, std::uint8_t* Frame,
                                       const char* Digest) {
    Frame[0] = CPacketFrame::AnswerMagic[0];
    Frame[1] = CPacketFrame::AnswerMagic[1];
    Frame[2] = PacketCommand::ReceiveFile;
    // Tells a data answer from the end answer, which has 0 in this place.
    Frame[3] = 2;
    // The scramble key counts as a byte, so a full chunk of 63999 file bytes is announced as
    // 64000.
    CPacketFrame::PutLength16(Frame + 4, Length + 1);
    Frame[6] = CPacketFrame::CalculateChecksum(Frame, 6);
    char digest[33];
    if (Digest == nullptr) {
        // The digest covers the file bytes as they are before scrambling, which is the form the
        // reader has again when it checks them.
        CMD5Deferred::Generate(Data, Length, nullptr, digest);
        Digest = digest;
    }
    std::memcpy(Frame + DigestOffset, Digest, DigestLength);
    // The filler after the data stays zero, as it always was; only it is
    // cleared, not the whole buffer.
    std::uint8_t plain[EncryptedBytes];
    plain[0] = CSecureRandom::Byte();
    std::memcpy(plain + 1, Data, Length);
    std::memset(plain + 1 + Length, 0, EncryptedBytes - 1 - Length);
    CPacketFrame::Scramble(plain, Length + 1);
    unsigned int e = 0;
    // The whole block is encrypted even for a short last chunk, so each data answer has the same
    // length.
    SessionAes.EncryptBinary(reinterpret_cast<const char*>(plain), EncryptedBytes,
                             reinterpret_cast<char*>(Frame + DataOffset), &e);
}

std::size_t CDownloadPayload::BuildEndAnswer(std::uint8_t* Frame) {
    return CPacketFrame::BuildAnswer(Frame, PacketCommand::ReceiveFile, nullptr, 0);
}

long CDownloadPayload::ReadDataAnswer(CAES& SessionAes, const std::uint8_t* Frame,
                                      std::uint8_t* Plain, CMD5Deferred* Beside) {
    const std::size_t p = CPacketFrame::GetLength16(Frame + 4);
    // The bound keeps the unscrambling and the hashing inside the decrypted block.
    if (p < 1 || p > EncryptedBytes) return -1;
    unsigned int plain = 0;
    SessionAes.DecryptBinary(reinterpret_cast<const char*>(Frame + DataOffset), EncryptedBytes,
                             reinterpret_cast<char*>(Plain), &plain);
    // Drops the leading scramble key and moves the file bytes down by one, so p bytes leave p - 1.
    CPacketFrame::UnscrambleDown(Plain, p);
    char digest[33];
    CMD5Deferred::Generate(Plain, p - 1, Beside, digest);
    // Decryption under a wrong session key also shows up here. Plain has been overwritten by then,
    // so its content must not be used after -1.
    if (std::memcmp(digest, Frame + DigestOffset, DigestLength) != 0) return -1;
    return static_cast<long>(p - 1);
}
