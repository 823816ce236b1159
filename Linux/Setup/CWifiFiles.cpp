/*
 * Turns network names and a password into the two setup files and reads the name list back.
 * WriteList and ReadList must agree on the element names, so both build them with NetworkElement
 * and share Root and CountElement; names that are not printable travel through Hex and return
 * through FromHex. WpaConfiguration puts the password in without checking it, so IsValidPassword
 * has to be asked first.
 */
#include "Linux/Setup/CWifiFiles.h"

#include <cstdio>

#include "Common/XML/CXML.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CEscapedText.h"
#include "Common_Linux/CString.h"
#include "Linux/Setup/CSetupFiles.h"

namespace {

const CString Root = L"wifi_list";
const CString CountElement = L"count";
constexpr std::size_t MinPassphrase = 8;
constexpr std::size_t MaxPassphrase = 63;
constexpr std::size_t KeyDigits = 64;

// The spelling is part of the file format, so changing it would orphan existing lists. Number
// counts from 1: 3 with L"_hex" gives netowrk_3_hex.
CString NetworkElement(std::size_t Number, const wchar_t* Suffix = L"") {
    CString name;
    name.Format(L"netowrk_%d%s", static_cast<int>(Number), Suffix);
    return name;
}

// Valid UTF-8 without control characters: nothing to escape.
bool IsPrintable(const std::string& Bytes) { return CEscapedText::Escape(Bytes) == Bytes; }

bool IsHex(const std::string& Text) {
    return Text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Hex(const std::string& Bytes) {
    std::string hex;
    char pair[3];
    // Unsigned matters: a negative char would widen to ffffffe9 and be cut to "ff" instead of
    // "e9".
    for (unsigned char c : Bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// The bytes of an even run of hexadecimal digits; false for anything else.
bool FromHex(const std::string& Hex, std::string& Bytes) {
    // The digits are checked first because std::stoi throws on text it cannot convert. An empty
    // string fails too, which sends ReadList to the plain element. "4c6f" gives the two bytes of
    // "Lo".
    if (Hex.empty() || Hex.size() % 2 != 0 || !IsHex(Hex)) return false;
    Bytes.clear();
    for (std::size_t i = 0; i < Hex.size(); i += 2)
        Bytes += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
    return true;
}

std::string SsidValue(const std::string& Ssid) {
    // A quote inside the name would clash with the quotes around it, so a"b is written as 612262,
    // without quotes.
    if (IsPrintable(Ssid) && Ssid.find('"') == std::string::npos) return "\"" + Ssid + "\"";
    return Hex(Ssid);
}

// A passphrase between double quotes; a 64-digit key as it is.
std::string PskValue(const std::string& Password) {
    // A passphrase ends at 63 characters, so 64 hexadecimal digits can only be a key; quotes would
    // mark it as a passphrase.
    if (Password.size() == KeyDigits && IsHex(Password)) return Password;
    return "\"" + Password + "\"";
}

}  // namespace

bool CWifiFiles::WriteList(const std::string& Path, const std::vector<std::string>& Names) {
    CXML xml;
    if (!xml.CreateNewFile(CString::FromUtf8(Path), Root)) return false;
    CString count;
    count.Format(L"%d", static_cast<int>(Names.size()));
    bool written = xml.InsertStringValue(1, CountElement, count, Root);
    for (std::size_t i = 0; i < Names.size(); ++i) {
        const std::string& name = Names[i];
        const bool plain = IsPrintable(name);
        // The insert stands left of the && so that it still runs after an earlier one failed,
        // while written stays false from then on.
        written = xml.InsertStringValue(1, NetworkElement(i + 1),
                                        CString::FromUtf8(plain ? name : CEscapedText::Escape(name)),
                                        Root) &&
                  written;
        if (!plain)
            written = xml.InsertStringValue(1, NetworkElement(i + 1, L"_hex"),
                                            CString::FromUtf8(Hex(name)), Root) &&
                      written;
    }
    return xml.SaveFile() && written;
}

bool CWifiFiles::ReadList(const std::string& Path, std::vector<std::string>& Names,
                          std::string& Failure) {
    Names.clear();
    CXML xml;
    if (!xml.LoadFile(CString::FromUtf8(Path))) {
        Failure = CSetupFiles::LoadFailure(Path, xml);
        return false;
    }
    int count = xml.GetIntValue(1, CountElement, 0, Root);
    // Negative counts go first: cast to std::size_t, -1 would be huge and the next line would turn
    // it into MaxNetworks.
    if (count < 0) count = 0;
    if (static_cast<std::size_t>(count) > MaxNetworks) count = MaxNetworks;
    for (int i = 1; i <= count; ++i) {
        std::string name;
        if (!FromHex(xml.GetStringValue(1, NetworkElement(i, L"_hex"), Root).ToUtf8(), name))
            name = xml.GetStringValue(1, NetworkElement(i), Root).ToUtf8();
        Names.push_back(name);
    }
    return true;
}

bool CWifiFiles::IsValidPassword(const std::string& Password) {
    if (Password.size() == KeyDigits) return IsHex(Password);
    if (Password.size() < MinPassphrase || Password.size() > MaxPassphrase) return false;
    for (unsigned char c : Password)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string CWifiFiles::WpaConfiguration(const std::string& Ssid, const std::string& Password) {
    return "\n"
           "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n"
           "update_config=1\n"
           "country=GB\n"
           "\n"
           "network={\n"
           "\tssid=" + SsidValue(Ssid) + "\n"
           "\tpsk=" + PskValue(Password) + "\n"
           "\tkey_mgmt=WPA-PSK\n"
           "}\n"
           "\n";
}

bool CWifiFiles::WriteWpaConfiguration(const std::string& Path, const std::string& Ssid,
                                       const std::string& Password) {
    return CAtomicFile::WriteWhole(Path, WpaConfiguration(Ssid, Password), 0600);
}
