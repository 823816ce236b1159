// The frames of an upload, shared by the client that writes them and the
// home-server stand-in that reads them:
//
// Announcement 0x32 (encrypted long frame under the session key, byte 3 = 0,
// the bytes after the checksum random), plaintext: scramble key; the
// character counts of folder, file and MD5 text and N, each modulo 256; the
// file time (64 bits, least significant byte first); the size (the same);
// N bytes of UTF-8, folder, file and MD5 text; one filler byte. Bytes
// 1..20+N are scrambled.
//
// Quick announcement 0x35, the same frame: scramble key; the counts of
// folder, file and MD5 text and N; the count of the exchange file's name;
// time and size as above; the 16-byte exchange key; N bytes of UTF-8,
// folder, file, exchange name and MD5 text; one filler byte. Bytes 1..37+N
// are scrambled.
//
// Data frame 0x33 (64042 bytes): 0xAA 0x55 0x33 0x05, E (16 bits), P (16
// bits), 0xCC, the XOR of bytes 0-8, the chunk's MD5 text, then E bytes
// encrypted under the session key: the scramble key followed by P - 1
// scrambled file bytes, zero-padded to whole blocks; random bytes fill the
// frame up to 64042. The end of the file is the short request 0x33 with no
// payload.
//
// Done query 0x36: the short request with the payload 0xCC 0xAA.
//
// Nothing here allocates for a chunk, logs or touches a socket; a frame that
// does not fit or does not check out is a return value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/CPacketFrame.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CAES;
class CMD5Deferred;

// What an announcement (0x32, 0x35) names.
struct CUploadAnnouncement {
    CString Folder;      // "RootFolder" or "\\"-joined components
    CString File;
    std::string Digest;  // MD5 text of the file, 32 characters
    _FILETIME WriteTime{};
    long long Size = 0;
    // The quick announcement only: the exchange file's name and its key.
    CString ExchangeName;
    std::uint8_t ExchangeKey[16] = {};
};

class CUploadPayload {
public:
    static constexpr std::size_t DigestLength = 32;
    static constexpr std::size_t ChunkBytes = 63999;  // file bytes of one data frame
    static constexpr std::size_t EncryptedBytes = 64000;
    static constexpr std::size_t DataFrameLength = 64042;
    // Room a data frame's chunk needs: the key byte and ChunkBytes.
    static constexpr std::size_t ChunkRoom = ChunkBytes + 1;
    static constexpr std::uint8_t DoneQuery[2] = {0xCC, 0xAA};

    // The 0x32 (Quick false) or 0x35 frame into Frame (512 bytes); 0 when
    // the texts do not fit one frame or the size is negative.
    static std::size_t BuildAnnouncement(std::uint8_t* Frame, const CUploadAnnouncement& Announced,
                                         bool Quick, CAES& SessionAes);
    // The announcement of a checked long request: counts, time and size,
    // the texts split by their character counts (modulo 256) and an MD5
    // text of 32 characters. False when nothing fits.
    static bool ParseAnnouncement(const CFrameView& View, bool Quick, CAES& SessionAes,
                                  CUploadAnnouncement& Announced);

    // The data frame of one chunk into Frame (DataFrameLength bytes).
    // Chunk[0] is the key byte's place, Length (1..ChunkBytes) file bytes
    // follow from Chunk[1]; they are scrambled in place. Digest, when
    // given, is their MD5 text, already taken.
    static std::size_t BuildDataFrame(CAES& SessionAes, std::uint8_t* Chunk, std::size_t Length,
                                      std::uint8_t* Frame, const char* Digest = nullptr);
    static std::size_t BuildEndFrame(std::uint8_t* Frame);
    // The file bytes of a data frame of Length bytes into Plain (room for
    // EncryptedBytes + 1 bytes), from Plain[0] on; their number, or -1 when
    // the frame's header, lengths or the chunk's MD5 text do not check out.
    // Beside, when given, is the file's digest: what it keeps is hashed
    // alongside the chunk's check.
    static long ReadDataFrame(CAES& SessionAes, const std::uint8_t* Frame, std::size_t Length,
                              std::uint8_t* Plain, CMD5Deferred* Beside = nullptr);

    static std::size_t BuildDoneQuery(std::uint8_t* Frame);
    static bool IsDoneQuery(const CFrameView& View);
};
