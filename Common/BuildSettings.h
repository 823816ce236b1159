// Build-time settings shared by vuskclient, vusksetup and the loopback
// stand-ins. The values must equal those of the home-server software and the
// vendor web services; change them here and nowhere else.
#pragma once

#include <cstdint>

namespace BuildSettings {

// Vendor web service (scheme and host, no trailing slash). Tests point the
// programs at a loopback stand-in through the run-time override of the web
// page fetch, never by switching certificate checks off.
inline constexpr const char* VendorServiceBase = "https://services.zelvane.net";

// Password encoding of the configuration files (client and setup tool).
inline constexpr const char* PasswordKey = "rBWtrl0NBeadSEB0";  // 16 ASCII characters
inline constexpr std::uint8_t PasswordScramble = 0xAC;          // scramble constant M

// Connection and login.
inline constexpr const char* SessionKeyConstant = "6f3dzUJDQmNwL2zT";  // 16 characters
inline constexpr const char* RelayKeyPieceA = "NeCY6LccsPQl";
inline constexpr const char* RelayKeyPieceB = "cXYAFXKBYXTW";
inline constexpr std::uint8_t RelayMarker[2] = {0x6C, 0x23};
inline constexpr std::uint8_t LoginMarker[2] = {0xAF, 0x41};
inline constexpr const char* DynamicNameDomain = "zelvane-dns.net";

// Setup tool: release check.
inline constexpr const char* SetupVersionKeyTemplate = "iGS81rp5pI%sVd4JkqTxzo";
inline constexpr std::uint8_t SetupAnswerMarker[2] = {0xC5, 0xE9};

// Server configuration protocol.
inline constexpr std::uint8_t PayloadMarker[2] = {0x65, 0x52};
inline constexpr std::uint8_t VersionMarker[2] = {0xBB, 0x44};
inline constexpr const char* KeyTemplateGetServerVersion = "pnGgBgA303%svEg1cHU0yg";
inline constexpr const char* KeyTemplateGetRemotePassword = "3qjashNXnL%sLNoGXktZVD";
inline constexpr const char* KeyTemplateGetServerIdentifier = "5CAgkLs2YK%s4F497Eq4n0";
inline constexpr const char* KeyTemplateServerUpdate = "U4ZZQmgtWB%sRNZswb0ZIG";
inline constexpr const char* KeyTemplateGetFirstProject = "2JjQHShtp5%s7h3uN5Oa7e";
inline constexpr const char* KeyTemplateSetRaspiConfig = "Fyhdp4xUsZ%sZMKlzjvBql";
inline constexpr std::uint8_t ServerUpdateCommandWord[6] = {0x63, 0x31, 0x2B, 0xB1, 0x7E, 0x62};

// First-time server setup.
inline constexpr std::uint8_t KeyDataMask[16] = {0x68, 0x7F, 0x69, 0x56, 0xCA, 0x33, 0x19, 0x3A,
                                                 0xEC, 0x2F, 0xC9, 0xEA, 0xAA, 0x76, 0x90, 0x7C};
inline constexpr const char* PreConfigurationKeyTemplate = "q8lp2WXGAE%ssxSTstoroJ";

// Password hash of the user administration.
inline constexpr const char* PasswordSaltTemplate = "Tl3z3kqGCO%sAdLmlTIQin";

}  // namespace BuildSettings
