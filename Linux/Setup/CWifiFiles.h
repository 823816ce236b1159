// The two files of `vusksetup wifi`, both in the working folder:
//  - "wifi.xml", the list of scanned network names: root "wifi_list" with
//    "count" and "netowrk_1" ... "netowrk_N" (element name as the RasPi
//    side reads it);
//  - "wpa.conf", the wpa_supplicant configuration for one network. It holds
//    the WiFi password, so it is created readable by its owner only from
//    its first byte and replaced atomically.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CWifiFiles {
public:
    static constexpr std::size_t MaxNetworks = 25;

    // Replaces the list file; false when it could not be written.
    static bool WriteList(const std::string& Path, const std::vector<CString>& Names);
    // False when the file cannot be loaded. Count: "count" (0 when missing
    // or no number), at most MaxNetworks.
    static bool ReadList(const std::string& Path, std::vector<CString>& Names);
    // The configuration text for one network.
    static std::string WpaConfiguration(const CString& Ssid, const CString& Password);
    static bool WriteWpaConfiguration(const std::string& Path, const CString& Ssid,
                                      const CString& Password);
};
