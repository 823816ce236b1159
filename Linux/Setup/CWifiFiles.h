// The two files of `vusksetup wifi`, both in the working folder:
//  - "wifi.xml", the list of scanned network names: root "wifi_list" with
//    "count" and "netowrk_1" ... "netowrk_N" (element name as the RasPi
//    side reads it). A name is bytes from the air; one that is not
//    printable UTF-8 (control bytes, Latin-1) cannot be XML text, so its
//    "netowrk_N" holds it escaped for the eye ("\xNN") and "netowrk_N_hex"
//    holds its bytes, which the reader takes first;
//  - "wpa.conf", the wpa_supplicant configuration for one network. It holds
//    the WiFi password, so it is created readable by its owner only from
//    its first byte and replaced atomically. A name that is not printable
//    UTF-8, or holds a double quote, is written in wpa_supplicant's
//    hexadecimal form, so it keeps its bytes and cannot end its line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CWifiFiles {
public:
    static constexpr std::size_t MaxNetworks = 25;

    // Replaces the list file; false when it could not be written.
    static bool WriteList(const std::string& Path, const std::vector<std::string>& Names);
    // False, with the path and reason in Failure, when the file cannot be
    // loaded. Count: "count" (0 when missing or no number), at most
    // MaxNetworks.
    static bool ReadList(const std::string& Path, std::vector<std::string>& Names,
                         std::string& Failure);
    // Whether wpa_supplicant takes the password: a passphrase of 8 to 63
    // printable ASCII characters, or a key of 64 hexadecimal digits.
    static bool IsValidPassword(const std::string& Password);
    // The configuration text for one network and a valid password.
    static std::string WpaConfiguration(const std::string& Ssid, const std::string& Password);
    static bool WriteWpaConfiguration(const std::string& Path, const std::string& Ssid,
                                      const std::string& Password);
};
