// MD5 as OpenSSL computes it, lower-case hex: the yardstick for digests the
// product computes with its own MD5 (scan results, folder and total hashes),
// so a fault in that code cannot hide behind a test that uses it too.
#pragma once

#include <openssl/evp.h>

#include <string>

inline std::string ReferenceMd5(const std::string& Bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(Bytes.data(), Bytes.size(), digest, &length, EVP_md5(), nullptr)) return "";
    static const char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}
