// `vusksetup password '<plain password>'`: prints the password's hash for
// the server's user administration and its encoded form for the client
// configuration. The hash (also part of the user page address) is the MD5
// digest of the password inserted into the salt template shared with the
// server software.
#pragma once

#include "Common_Linux/CString.h"

class CSetupContext;

class CPasswordCommand {
public:
    static constexpr int MaxLength = 30;

    static bool Run(CSetupContext& Context);
    // 32 lower-case hexadecimal characters.
    static CString Hash(const CString& Password);
};
