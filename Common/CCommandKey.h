// The AES key of one encrypted exchange, formed from a fixed key template
// (a build-time setting with one "%s") and a run-time text: the template
// with the text in place of "%s", its MD5 digest as 32 hexadecimal
// characters, of which the first 16 are the key text. The server
// configuration commands key with the server's global key, the release
// check of the setup tool with its run identifier. Shared by the setup tool
// and the stand-ins, so both sides derive the same key.
#pragma once

#include "Common_Linux/CString.h"

class CAES;

class CCommandKey {
public:
    static constexpr int KeyTextLength = 16;

    // The template with Inserted in place of its first "%s" (once: an
    // inserted "%s" stays as it is).
    static CString Fill(const char* Template, const CString& Inserted);
    // MD5 of the filled template, 32 lower-case hexadecimal characters (the
    // password hash of the user administration is formed this way too).
    static CString Digest(const char* Template, const CString& Inserted);
    // The 16-character key text.
    static CString Derive(const char* Template, const CString& Inserted);
    // Derive, set on Aes with CAES::SetKey.
    static void Apply(CAES& Aes, const char* Template, const CString& Inserted);
};
