// The per-connection key exchange (command 0x10) and the fixed keys derived
// from build-time settings. Both ends of a connection compute the same
// values, so the client and the home-server stand-in share these functions.
//
// Request (37 bytes): 0xAA 0x55 0x10 0x20, then 0x01 0x35 0x5A, 13 random
// filler bytes, one AES block B and the checksum. B is the client's secret R
// (scrambled with its own first byte) encrypted under the text key derived
// from the global key. The answer carries one block S: the session key
// (scrambled the same way) encrypted with R as a binary key; sixteen zero
// bytes instead mean that the server is busy with a backup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common_Linux/CString.h"

class CSessionKey {
public:
    static constexpr std::size_t KeyLength = 16;
    static constexpr std::size_t RequestLength = 37;
    static constexpr std::size_t AnswerLength = 21;  // answer frame with L = 16

    // First 16 characters of the MD5 text of the key-derivation constant
    // followed by GlobalKey: the text key of the exchange.
    static CString DeriveTextKey(const CString& GlobalKey);
    // First 16 characters of the MD5 text of the two relay key pieces.
    static CString RelayKey();

    // Client: the request frame for the secret R. Returns 37.
    static std::size_t BuildRequest(std::uint8_t* Frame, const CString& GlobalKey,
                                    const std::uint8_t Secret[KeyLength]);
    // Client: an all-zero block, the refusal while a backup runs.
    static bool IsBackupRefusal(const std::uint8_t Block[KeyLength]);
    // Client: the session key carried in the server's block.
    static void ReadAnswerBlock(const std::uint8_t Secret[KeyLength],
                                const std::uint8_t Block[KeyLength],
                                std::uint8_t SessionKey[KeyLength]);

    // Server: checks a request and recovers the client's secret.
    static bool ParseRequest(const std::uint8_t* Frame, std::size_t Length,
                             const CString& GlobalKey, std::uint8_t Secret[KeyLength]);
    // Server: the block that hands SessionKey to the holder of Secret.
    static void BuildAnswerBlock(const std::uint8_t Secret[KeyLength],
                                 const std::uint8_t SessionKey[KeyLength],
                                 std::uint8_t Block[KeyLength]);
    // Server: the whole answer frame around a block. Returns 21.
    static std::size_t BuildAnswer(std::uint8_t* Frame, const std::uint8_t Block[KeyLength]);

private:
    static constexpr std::uint8_t RequestTag[3] = {0x01, 0x35, 0x5A};
    static constexpr std::size_t FillerLength = 13;
    static constexpr std::size_t BlockOffset = 20;
};
