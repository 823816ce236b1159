// The texts of the dev server's encrypted requests: a payload is decrypted
// with the session key, its fixed header unscrambled, the text's byte count
// recovered (requests carry it modulo 256; the padded length bounds it) and
// the text split into its fields by their character counts (also modulo
// 256). Used by every handler whose request carries names or passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common_Linux/CString.h"

struct CCommandContext;

class CRequestText {
public:
    // Decrypts the request's payload. Header is the number of plaintext
    // bytes before the text (the key byte included), CountAt the index of
    // the text's byte count, Filler the bytes after the text. On success
    // Plain holds the unscrambled header and text and Text the text.
    static bool Decrypt(const CCommandContext& Context, std::size_t Header, std::size_t CountAt,
                        std::size_t Filler, std::vector<std::uint8_t>& Plain, CString& Text);
    // Splits Text into fields of the given character counts (each modulo
    // 256); the whole text must be used. False when no split fits.
    static bool Split(const CString& Text, const std::vector<std::size_t>& Counts,
                      std::vector<CString>& Fields);
};
