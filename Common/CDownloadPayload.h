// The frames of a download, shared by the client that reads them and the
// home-server stand-in that writes them (the request the other way round):
//
// Request 0x22 (encrypted long frame under the session key), plaintext:
// scramble key; characters of the folder name, characters of the file name
// and N, each modulo 256; 0xCC over the connection or 0xAA through the web
// exchange; the 16-byte download key; N bytes of UTF-8, folder name then
// file name; one filler byte. Bytes 1..20+N are scrambled.
//
// Ready answer 0x30: 0xAA, the file's 32-character MD5 text, n and n bytes
// of the server's file name (L = 34 + n).
//
// Data answer 0x31 (64039 bytes): 0xCC 0x33 0x31 0x02, P (16 bits), the XOR
// of bytes 0-5, the chunk's MD5 text, then 64000 bytes encrypted under the
// session key: the scramble key followed by P - 1 scrambled file bytes. The
// end of the file is the answer 0xCC 0x33 0x31 0x00 with its checksum.
//
// Nothing here allocates for a chunk or touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/CPacketFrame.h"
#include "Common_Linux/CString.h"

class CAES;
class CMD5Deferred;

struct CDownloadRequest {
    CString Foldername;
    CString Filename;
    bool OverConnection = true;
    std::uint8_t Key[16] = {};  // the per-download key
};

class CDownloadPayload {
public:
    static constexpr long long LargestPackedFile = 2147483647;  // larger files travel plain
    static constexpr std::size_t MaxNamesBytes = 474;           // what one request carries
    static constexpr std::uint8_t NextChunk = 0xAA;             // 0x31 request payload
    static constexpr std::uint8_t SameChunkAgain = 0xCC;
    static constexpr std::size_t ChunkBytes = 63999;            // file bytes of one answer
    static constexpr std::size_t EncryptedBytes = 64000;
    static constexpr std::size_t DataAnswerLength = 64039;
    static constexpr std::size_t DigestLength = 32;

    // The 0x22 frame into Frame (512 bytes); 0 when the names do not fit.
    static std::size_t BuildRequest(std::uint8_t* Frame, const CDownloadRequest& Request,
                                    CAES& SessionAes);
    // The names of a checked 0x22 frame. The counts travel modulo 256: the
    // padded length fixes N, the characters split the names.
    static bool ParseRequest(const CFrameView& View, CAES& SessionAes, CDownloadRequest& Request);

    static std::size_t BuildReadyAnswer(std::uint8_t* Frame, const char* Digest,
                                        const std::string& ServerName);
    // True for a ready answer in Frame; fills Digest and ServerName.
    static bool ReadReadyAnswer(const std::uint8_t* Frame, CString& Digest, CString& ServerName);

    // The data answer of Length (1..ChunkBytes) file bytes into Frame
    // (DataAnswerLength bytes). Digest, when given, is their MD5 text,
    // already taken.
    static void BuildDataAnswer(CAES& SessionAes, const std::uint8_t* Data, std::size_t Length,
                                std::uint8_t* Frame, const char* Digest = nullptr);
    static std::size_t BuildEndAnswer(std::uint8_t* Frame);
    // The file bytes of a data answer into Plain (room for EncryptedBytes + 1
    // bytes), from Plain[0] on; their number, or -1 when P is out of range
    // or their MD5 differs from the answer's. Beside, when given, is the
    // file's digest: what it keeps is hashed alongside the chunk's check.
    static long ReadDataAnswer(CAES& SessionAes, const std::uint8_t* Frame, std::uint8_t* Plain,
                               CMD5Deferred* Beside = nullptr);
};
