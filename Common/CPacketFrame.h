// The packet frame shared by the client, the setup tool and the loopback
// home-server stand-in: building and checking request and answer frames in
// both directions, the XOR checksum, the one-byte scramble of payloads and
// the command IDs.
//
// Requests start with 0xAA 0x55, answers with 0xCC 0x33; byte 2 is the
// command ID (answers echo it), byte 3 a payload length, and an XOR of every
// byte before it closes the checked part. Lengths inside frame headers are
// big-endian. Nothing here logs or touches a socket, and apart from
// BytesToText nothing allocates; every function works on caller buffers and
// never reads beyond the length given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common_Linux/CString.h"

class CAES;

// Command IDs of the packet protocol.
namespace PacketCommand {
inline constexpr std::uint8_t Ping = 0x01;  // setup tool
inline constexpr std::uint8_t ServerAvailable = 0x02;
inline constexpr std::uint8_t KeepAlive = 0x04;
inline constexpr std::uint8_t GetDiscSpace = 0x05;
inline constexpr std::uint8_t GetSessionKey = 0x10;
inline constexpr std::uint8_t Login = 0x11;
inline constexpr std::uint8_t Logout = 0x12;
inline constexpr std::uint8_t RescanServer = 0x15;
inline constexpr std::uint8_t RescanServerDone = 0x16;
inline constexpr std::uint8_t GetTemperature = 0x17;
inline constexpr std::uint8_t PrepareXMLFile = 0x20;
inline constexpr std::uint8_t PrepareReceiveFile = 0x22;
inline constexpr std::uint8_t FileReadyForTX = 0x30;
inline constexpr std::uint8_t ReceiveFile = 0x31;
inline constexpr std::uint8_t PrepareTransmitFile = 0x32;
inline constexpr std::uint8_t TXFileClient2Server = 0x33;
inline constexpr std::uint8_t DeleteServerFile = 0x34;
inline constexpr std::uint8_t AnnounceTransmitFile = 0x35;
inline constexpr std::uint8_t DownloadFileDone = 0x36;
inline constexpr std::uint8_t ChangeUserPassword = 0x41;
inline constexpr std::uint8_t ServerUpdate = 0x44;         // setup tool
inline constexpr std::uint8_t GetFirstProject = 0x45;      // setup tool
inline constexpr std::uint8_t SetRaspiConfig = 0x46;       // setup tool
inline constexpr std::uint8_t GetGlobalKey = 0x50;         // setup tool
inline constexpr std::uint8_t GetServerIdentifier = 0x51;  // setup tool
inline constexpr std::uint8_t GetServerVersion = 0x52;     // setup tool
inline constexpr std::uint8_t GetRemotePassword = 0x54;    // setup tool
inline constexpr std::uint8_t MachineIdentifier = 0x62;    // to the relay service
inline constexpr std::uint8_t GetExternalIP = 0x64;
}  // namespace PacketCommand

// Two-byte status pairs that most answers carry as their whole payload.
namespace PacketStatus {
inline constexpr std::uint8_t Ok[2] = {0xCC, 0x33};
inline constexpr std::uint8_t Accepted[2] = {0x55, 0x33};
inline constexpr std::uint8_t Done[2] = {0xCC, 0xCC};
inline constexpr std::uint8_t Refused[2] = {0xAA, 0xAA};
inline constexpr std::uint8_t Failed[2] = {0x00, 0x00};
}  // namespace PacketStatus

// Where a checked frame's parts are.
struct CFrameView {
    std::uint8_t CommandID = 0;
    const std::uint8_t* Payload = nullptr;
    std::size_t PayloadLength = 0;
    std::size_t FrameLength = 0;  // bytes up to and including the checksum
};

class CPacketFrame {
public:
    // No frame and no payload is larger.
    static constexpr std::size_t BufferSize = 64100;
    static constexpr std::uint8_t RequestMagic[2] = {0xAA, 0x55};
    static constexpr std::uint8_t AnswerMagic[2] = {0xCC, 0x33};
    static constexpr std::size_t HeaderLength = 4;
    // Short and encrypted short frames: header, payload, checksum.
    static constexpr std::size_t FrameOverhead = 5;
    static constexpr std::size_t MaxShortPayload = 255;
    static constexpr std::size_t MaxEncryptedShort = 240;  // largest multiple of 16 below 256
    // Encrypted long frames are always 512 bytes; the checksum must fit.
    static constexpr std::size_t LongFrameLength = 512;
    static constexpr std::size_t MaxEncryptedLong = 496;
    static constexpr std::size_t StatusAnswerLength = 7;

    // XOR of Length bytes, starting from 0.
    static std::uint8_t CalculateChecksum(const std::uint8_t* Data, std::size_t Length);

    // --- Requests (client to server) ---------------------------------------
    // Short form: magic, ID, L, payload, checksum. Returns L + 5; 0 when L
    // is above 255 (nothing written).
    static std::size_t BuildShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                  const std::uint8_t* Payload, std::size_t Length);
    static std::size_t BuildShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                  std::uint8_t First, std::uint8_t Second);
    // Encrypted short form: the same with E encrypted bytes; 0 when E is
    // above 240 (nothing written).
    static std::size_t BuildEncryptedShort(std::uint8_t* Frame, std::uint8_t CommandID,
                                           const std::uint8_t* Encrypted, std::size_t E);
    // Encrypted long form into a 512-byte frame: byte 3 = E modulo 256 when
    // LengthByteModulo, else 0; bytes 4-5 = E; E bytes; checksum. The bytes
    // after the checksum are left as the caller filled them. Returns 512, or
    // 0 when E is above 496.
    static std::size_t BuildEncryptedLong(std::uint8_t* Frame, std::uint8_t CommandID,
                                          const std::uint8_t* Encrypted, std::size_t E,
                                          bool LengthByteModulo);

    // Request check for a receiver of the short forms (byte 3 = length);
    // fills View.
    static bool CheckShortRequest(const std::uint8_t* Data, std::size_t Length, CFrameView& View);
    // Request check of the encrypted long form; View.Payload is the E bytes.
    static bool CheckLongRequest(const std::uint8_t* Data, std::size_t Length, CFrameView& View);
    // True for the commands that always send 512-byte frames.
    static bool IsLongRequest(std::uint8_t CommandID);

    // --- Answers (server to client) ----------------------------------------
    // Magic, ID, L, payload, checksum. Returns L + 5; 0 when L is above 255.
    static std::size_t BuildAnswer(std::uint8_t* Frame, std::uint8_t CommandID,
                                   const std::uint8_t* Payload, std::size_t Length);
    // The answer check: answer magic, a frame that fits into the Length
    // bytes received, and the checksum after the L + 4 bytes it covers.
    static bool CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length);
    // CheckIncommingPacket, then the parts into View.
    static bool CheckAnswer(const std::uint8_t* Data, std::size_t Length, CFrameView& View);
    // A checked answer of exactly two status bytes equal to Status.
    static bool HasStatus(const std::uint8_t* Data, std::size_t Length,
                          const std::uint8_t Status[2]);

    // --- Payloads ------------------------------------------------------------
    // XORs bytes 1..Length-1 with byte 0 (the scramble key). Scrambling and
    // unscrambling are the same operation.
    static void Scramble(std::uint8_t* Data, std::size_t Length);
    static void Unscramble(std::uint8_t* Data, std::size_t Length) { Scramble(Data, Length); }
    // Unscrambles bytes 1..Length-1 with byte 0 and moves them one place
    // down, so Data[0..Length-1) holds the plain bytes without their key.
    static void UnscrambleDown(std::uint8_t* Data, std::size_t Length);

    // The encrypted payload convention: draws a fresh scramble key into
    // Plain[0], scrambles bytes 1..ScrambledLength-1 (a filler after them
    // stays as it is) and encrypts PlainLength bytes with the key already
    // set on Aes, zero-padded to whole blocks. Returns E, 0 when the result
    // would not fit into MaxEncrypted bytes.
    static std::size_t EncryptPayload(CAES& Aes, std::uint8_t* Plain, std::size_t PlainLength,
                                      std::size_t ScrambledLength, std::uint8_t* Encrypted,
                                      std::size_t MaxEncrypted);
    // Decrypts the whole blocks of E bytes into Plain (room for E + 1 bytes)
    // and unscrambles the first ScrambledLength of them. Returns the
    // decrypted length (E rounded down to whole blocks).
    static std::size_t DecryptPayload(CAES& Aes, const std::uint8_t* Encrypted, std::size_t E,
                                      std::uint8_t* Plain, std::size_t ScrambledLength);

    // Texts in answers: every byte one character.
    static CString BytesToText(const std::uint8_t* Data, std::size_t Length);

    // Lengths in frame headers: 16 bits, most significant byte first.
    static void PutLength16(std::uint8_t* At, std::size_t Value);
    static std::size_t GetLength16(const std::uint8_t* At);
};
