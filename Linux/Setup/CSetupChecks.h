// The checks vusksetup makes before every command: the run identifier, the
// release check against the vendor web service and the presence of the
// OpenSSL command-line tool.
//
// The run identifier names this run to the service (and later becomes the
// client's name): 32 random bytes from the kernel's cryptographic generator,
// none of them zero, as 64 upper-case hexadecimal characters. The service
// confirms the release with one AES block keyed from the identifier; an
// answer that cannot be decrypted into 256 bytes, or that lacks the marker
// or the release, does not confirm it.
#pragma once

#include <cstdint>
#include <string>

#include "Common_Linux/CString.h"

class CCommandRunner;
class CGetWebpage;
class CSetupContext;

class CSetupChecks {
public:
    static constexpr int SetupRelease = 11;
    static constexpr int IdentifierBytes = 32;
    static constexpr int MaxAnswerHexLength = 512;  // 256 plain bytes

    struct VersionResult {
        bool InternetOK = false;  // the service answered at all
        bool SetupAktuell = false;
        std::string Failure;      // without an answer: why (WebFailure)
    };

    static CString MakeRunIdentifier();
    // Asks the service; the fetch's own time-out bounds the wait.
    static VersionResult CheckSetupVersion(const CString& RunIdentifier);
    // Whether an answer text (trimmed, any case) confirms the release.
    static bool Confirms(const CString& Answer, const CString& RunIdentifier);
    // Reads "openssl version -a" through a pipe (a missing program's
    // complaint goes nowhere); installs OpenSSL when its output lacks
    // "built on:". Returns whether OpenSSL was found.
    static bool CheckOpenSSL(const CSetupContext& Context);
    // Why a fetch from the vendor service failed, for the owner: the
    // service, libcurl's reason, and for a certificate that could not be
    // checked what usually lies behind it.
    static std::string WebFailure(const CGetWebpage& Page);
};
