#include "Linux/Setup/CWifiFiles.h"

#include <cstdio>

#include "Common/XML/CXML.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

const CString Root = L"wifi_list";
const CString CountElement = L"count";

CString NetworkElement(std::size_t Number) {
    CString name;
    name.Format(L"netowrk_%d", static_cast<int>(Number));
    return name;
}

// A name that cannot stand between double quotes on one line (a quote, a
// line break or another control character, all possible in a name from the
// air) is written in wpa_supplicant's hexadecimal form instead, so that it
// cannot end the line or the quoted text and add settings of its own.
std::string SsidValue(const std::string& Ssid) {
    bool plain = true;
    for (unsigned char c : Ssid) plain = plain && c >= 0x20 && c != 0x7F && c != '"';
    if (plain) return "\"" + Ssid + "\"";
    std::string hex;
    char pair[3];
    for (unsigned char c : Ssid) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

}  // namespace

bool CWifiFiles::WriteList(const std::string& Path, const std::vector<CString>& Names) {
    CXML xml;
    if (!xml.CreateNewFile(CString::FromUtf8(Path), Root)) return false;
    CString count;
    count.Format(L"%d", static_cast<int>(Names.size()));
    bool written = xml.InsertStringValue(1, CountElement, count, Root);
    for (std::size_t i = 0; i < Names.size(); ++i)
        written = xml.InsertStringValue(1, NetworkElement(i + 1), Names[i], Root) && written;
    return xml.SaveFile() && written;
}

bool CWifiFiles::ReadList(const std::string& Path, std::vector<CString>& Names) {
    Names.clear();
    CXML xml;
    if (!xml.LoadFile(CString::FromUtf8(Path))) return false;
    int count = xml.GetIntValue(1, CountElement, 0, Root);
    if (count < 0) count = 0;
    if (static_cast<std::size_t>(count) > MaxNetworks) count = MaxNetworks;
    for (int i = 1; i <= count; ++i)
        Names.push_back(xml.GetStringValue(1, NetworkElement(i), Root));
    return true;
}

std::string CWifiFiles::WpaConfiguration(const CString& Ssid, const CString& Password) {
    return "\n"
           "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n"
           "update_config=1\n"
           "country=GB\n"
           "\n"
           "network={\n"
           "\tssid=" + SsidValue(Ssid.ToUtf8()) + "\n"
           "\tpsk=\"" + Password.ToUtf8() + "\"\n"
           "\tkey_mgmt=WPA-PSK\n"
           "}\n"
           "\n";
}

bool CWifiFiles::WriteWpaConfiguration(const std::string& Path, const CString& Ssid,
                                       const CString& Password) {
    return CAtomicFile::WriteWhole(Path, WpaConfiguration(Ssid, Password), 0600);
}
