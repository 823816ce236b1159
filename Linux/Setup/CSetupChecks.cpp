/*
 * Makes the run identifier, asks the vendor service about this release, and looks for the OpenSSL
 * tool. The identifier links the first two: CheckSetupVersion sends it in the query and hands the
 * same text to Confirms, which derives the AES key from it. A failed check comes back as a return
 * value, so the caller decides what follows.
 */
#include "Linux/Setup/CSetupChecks.h"

#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/CGetWebpage.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"

namespace {

const char* const VersionQuery = "/secret/getsetupversion.php?identifier=";
const char* const OpenSSLVersion = "openssl version -a 2>/dev/null";
const char* const InstallOpenSSL = "sudo apt-get install openssl ca-certificates -y";

bool IsLowerHex(const std::string& Text) {
    return Text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// A zero byte is drawn again until another value comes. %02X pads to two digits, so 10 becomes
// "0A" and the length is 64 characters for every run.
CString CSetupChecks::MakeRunIdentifier() {
    CString identifier;
    for (int i = 0; i < IdentifierBytes; ++i) {
        std::uint8_t byte = 0;
        while (byte == 0) byte = CSecureRandom::Byte();
        CString pair;
        pair.Format(L"%02X", byte);
        identifier += pair;
    }
    return identifier;
}

CSetupChecks::VersionResult CSetupChecks::CheckSetupVersion(const CString& RunIdentifier) {
    VersionResult result;
    CGetWebpage page;
    CString query = CString::FromUtf8(VersionQuery);
    query += RunIdentifier;
    if (!page.Read(CGetWebpage::ServiceUrl(query))) {
        // When the fetch failed although the service answered, Failure stays empty and InternetOK
        // stays false.
        if (!page.Answered()) result.Failure = WebFailure(page);
        return result;
    }
    result.InternetOK = true;
    page.TrimBody();
    result.SetupAktuell = Confirms(page.GetFullBody(), RunIdentifier);
    return result;
}

bool CSetupChecks::Confirms(const CString& Answer, const CString& RunIdentifier) {
    CString lower = Answer;
    lower.MakeLower();
    const std::string hex = lower.ToUtf8();
    const std::size_t blockHex = 2 * CAES::BlockSize;
    // The upper bound keeps the decrypted bytes inside plain: 512 characters make 256 bytes. With
    // 16-byte AES blocks the length must be a multiple of 32, so 40 characters are refused, and
    // the shortest accepted answer still fills the positions compared below.
    if (hex.empty() || hex.size() > MaxAnswerHexLength || hex.size() % blockHex != 0 ||
        !IsLowerHex(hex))
        return false;
    CAES aes;
    CCommandKey::Apply(aes, BuildSettings::SetupVersionKeyTemplate, RunIdentifier);
    std::uint8_t plain[MaxAnswerHexLength / 2] = {};
    aes.DecryptHex(lower, reinterpret_cast<char*>(plain));
    return plain[1] == BuildSettings::SetupAnswerMarker[0] &&
           plain[2] == BuildSettings::SetupAnswerMarker[1] && plain[6] == SetupRelease;
}

// The result is false even after the install has run, because the version output is not read a
// second time.
bool CSetupChecks::CheckOpenSSL(const CSetupContext& Context) {
    const std::string output = Context.Runner().Read(OpenSSLVersion);
    const std::size_t at = output.find("built on:");
    if (at != std::string::npos && at > 0) return true;
    Context.Print("OpenSSL missing, installing...");
    Context.Runner().Run(InstallOpenSSL);
    return false;
}

std::string CSetupChecks::WebFailure(const CGetWebpage& Page) {
    std::string text = "vendor service " + CGetWebpage::ServiceBase() + ": " + Page.Error();
    switch (Page.Code()) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CONNECT_ERROR:
        text += " - its certificate could not be checked: is the package ca-certificates "
                "installed and the system clock right?";
        break;
    default:
        break;
    }
    return text;
}
