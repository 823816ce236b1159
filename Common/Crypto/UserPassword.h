// The encoding of user passwords and the global key inside the configuration
// files. vuskclient and vusksetup must encode alike; the key and the scramble
// constant are build-time settings.
//
// Stored form: lower-case hexadecimal of the AES-128 encryption (zero padded)
// of n + 1 bytes: n, then the n bytes of the UTF-8 form, every byte i then
// XORed with (i XOR PasswordScramble). The text has 32 * ceil((n + 1) / 16)
// characters.
#pragma once

#include "Common_Linux/CString.h"

// Longest password, in UTF-8 bytes, the one-byte length can carry.
constexpr int MaxUserpasswordBytes = 127;

// Empty input gives empty output; so does a password whose UTF-8 form is
// longer than MaxUserpasswordBytes, which cannot be stored.
CString EncryptUserpassword(const CString& Input);

// Empty input, or text that does not decode to a consistent length byte,
// gives the empty text.
CString DecryptUserpassword(const CString& Input);
