// The texts inside encrypted requests, read the way every request that
// carries names or passwords lays them out: the payload is decrypted, its
// fixed header unscrambled, the text's byte count recovered (requests carry
// it modulo 256; the padded length bounds it) and the text split into its
// fields by their character counts (also modulo 256).
//
// Used by the payload codecs and by the home-server stand-in. Works on the
// caller's frame view and AES object (keyed by the caller); nothing logs or
// touches a socket. A payload that does not fit is a false result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common_Linux/CString.h"

class CAES;

class CPayloadText {
public:
    // Decrypts the request's payload with Aes. Header is the number of
    // plaintext bytes before the text (the key byte included), CountAt the
    // index of the text's byte count, Filler the bytes after the text. On
    // success Plain holds the unscrambled header and text and Text the text.
    static bool Decrypt(const CFrameView& Request, CAES& Aes, std::size_t Header,
                        std::size_t CountAt, std::size_t Filler, std::vector<std::uint8_t>& Plain,
                        CString& Text);
    // Splits Text into fields of the given character counts (each modulo
    // 256); the whole text must be used. False when no split fits.
    static bool Split(const CString& Text, const std::vector<std::size_t>& Counts,
                      std::vector<CString>& Fields);
};
