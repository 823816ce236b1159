/*
 * Reads the setup section into the configuration and refuses values that the answers could not
 * carry. Optional texts replace a default only when they are present and not empty; numbers and
 * key data are also checked for form and range. Lengths are measured in UTF-8 bytes, because a
 * character may take several. The first bad value ends the reading with its name in Error, and
 * fields read before it keep their new values.
 */
#include "tools/devserver/CDevSetupConfig.h"

#include <string>

#include "Common/XML/CXML.h"

namespace {

const CString Section = L"Setup";

// Largest texts whose answers still fit the frames the setup tool accepts:
// the remote password answer encrypts to at most 127 bytes (four bytes
// before the text), the first-project answer to at most 240 (ten).
constexpr std::size_t MaxRemotePasswordBytes = 108;
constexpr std::size_t MaxFirstProjectBytes = 230;

// Returns false in every case, so a caller can set the error and leave in one statement.
bool Fail(CString& Error, const wchar_t* Name) {
    Error.Format(L"invalid value of Setup/%s", Name);
    return false;
}

bool ParseByte(const CString& Text, int Low, int High, int& Value) {
    // An empty text counts as left out: Value keeps its default and the call succeeds.
    if (Text.IsEmpty()) return true;
    try {
        const int parsed = Text.ToInt();
        // Value is assigned only after this test, so 300 with the range 0 to 255 returns false and
        // leaves it unchanged.
        if (parsed < Low || parsed > High) return false;
        Value = parsed;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseKeyData(const CString& Text, std::uint8_t* KeyData) {
    if (Text.IsEmpty()) return true;
    const std::string hex = Text.ToUtf8();
    // Two digits per byte: 16 bytes need exactly 32 hex digits, without separators.
    if (hex.size() != 2 * CDevSetupConfig::KeyDataLength) return false;
    for (int i = 0; i < CDevSetupConfig::KeyDataLength; ++i) {
        const std::string pair = hex.substr(2 * i, 2);
        // Checked before std::stoi, which would stop quietly at a bad second digit and read "3g"
        // as 3. A good pair such as "4a" gives 74.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        KeyData[i] = static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

}  // namespace

bool CDevSetupConfig::Read(CXML& Xml, const CString& Root, CString& Error) {
    auto text = [&](const wchar_t* Name) { return Xml.GetStringValue(2, Name, Root, Section); };
    auto keep = [&](const wchar_t* Name, CString& Value) {
        const CString found = text(Name);
        if (!found.IsEmpty()) Value = found;
    };
    keep(L"Identifier", Identifier);
    keep(L"RemotePassword", RemotePassword);
    keep(L"Projectname", Projectname);
    keep(L"Username", Username);
    keep(L"Groupname", Groupname);
    keep(L"Realname", Realname);
    keep(L"Email", Email);
    // Only the exact text "true" counts; a missing or different value gives false.
    InitialSetupDone = text(L"InitialSetupDone") == L"true";
    // Both counts must be 32, which admits only characters of one byte each. 31 ASCII letters and
    // one "é" are 32 characters but 33 bytes, and are refused.
    if (Identifier.GetLength() != 32 || Identifier.ToUtf8().size() != 32)
        return Fail(Error, L"Identifier");
    if (!ParseByte(text(L"VersionMajor"), 0, 255, VersionMajor)) return Fail(Error, L"VersionMajor");
    if (!ParseByte(text(L"VersionMinor"), 0, 255, VersionMinor)) return Fail(Error, L"VersionMinor");
    if (!ParseKeyData(text(L"KeyData"), KeyData)) return Fail(Error, L"KeyData");
    if (RemotePassword.ToUtf8().size() > MaxRemotePasswordBytes) return Fail(Error, L"RemotePassword");
    const CString* parts[5] = {&Projectname, &Username, &Groupname, &Realname, &Email};
    std::size_t bytes = 0;
    // The five texts share one limit: 100 + 50 + 30 + 20 + 30 = 230 bytes still pass, one more
    // fails. The error then names Projectname, whichever text is long.
    for (const CString* part : parts) bytes += part->ToUtf8().size();
    if (bytes > MaxFirstProjectBytes) return Fail(Error, L"Projectname");
    return true;
}
