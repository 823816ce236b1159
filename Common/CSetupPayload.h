// The payloads of the server configuration protocol, shared by the setup
// tool that reads the answers and writes the requests and the home-server
// stand-in that does the opposite. Plain payloads: byte 0 is the scramble
// key's place (the encryption under the command key fills it, see
// CPacketFrame::EncryptPayload); texts travel as UTF-8 unless said
// otherwise; the markers are build-time settings.
//
// Global key 0x50 (not encrypted): S, then every key character's low byte
// XOR key data[i modulo 15] XOR S.
// Identifier 0x51: key, 32, the identifier's 32 characters (low bytes).
// Version 0x52: key, major, minor, the version marker's two bytes.
// Remote password 0x54: key, the payload marker's two bytes, n, n bytes.
// First project 0x45: key, payload marker, the character counts of project,
// user, group, real name and e-mail, the block's byte count, 0xCC when the
// initial setup is done (else 0), the block of the five texts.
// Configuration request 0x46: key, payload marker, the character counts of
// global key, project, user, password and administrator e-mail, the block's
// byte count, the block.
// Update request 0x44: key, the server-update command word.
//
// Readers take untrusted bytes: a count that points beyond the payload, a
// wrong marker or length is a false result with the outputs untouched.
// Nothing here allocates beyond the returned strings, logs or touches a
// socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common_Linux/CString.h"

// The first project a server names (0x45).
struct CSetupFirstProject {
    CString Projectname;
    CString Username;
    CString Groupname;
    CString Realname;
    CString Email;
    bool InitialSetupDone = false;
};

// What the owner's initial configuration (0x46) carries.
struct CSetupConfiguration {
    CString GlobalKey;
    CString Projectname;
    CString Username;
    CString UserPassword;
    CString AdminEmail;
};

class CSetupPayload {
public:
    static constexpr std::size_t IdentifierLength = 32;
    static constexpr std::size_t MaxRemotePasswordLength = 127;
    static constexpr std::size_t KeyDataCycle = 15;  // key-data bytes 0..14
    static constexpr std::size_t ConfigurationHeaderBytes = 9;
    static constexpr std::uint8_t SetupDoneFlag = 0xCC;

    // 0x50: the answer's payload, and the key read back from one (m bytes).
    static std::string GlobalKeyAnswer(const CString& Key, const std::uint8_t* KeyData,
                                       std::uint8_t Scramble, std::size_t MaxLength);
    static CString ReadGlobalKeyAnswer(const std::uint8_t* Payload, std::size_t Length,
                                       const std::uint8_t* KeyData);

    static std::string IdentifierAnswer(const CString& Identifier);
    static bool ReadIdentifierAnswer(const std::uint8_t* Plain, std::size_t Length,
                                     CString& Identifier);
    static std::string VersionAnswer(std::uint8_t Major, std::uint8_t Minor);
    static bool ReadVersionAnswer(const std::uint8_t* Plain, std::size_t Length,
                                  std::uint8_t* Version);
    static std::string RemotePasswordAnswer(const CString& Password);
    static bool ReadRemotePasswordAnswer(const std::uint8_t* Plain, std::size_t Length,
                                         CString& Password);
    static std::string FirstProjectAnswer(const CSetupFirstProject& Project);
    static bool ReadFirstProjectAnswer(const std::uint8_t* Plain, std::size_t Length,
                                       CSetupFirstProject& Project);

    // Empty when a text has more than 255 characters or its UTF-8 more than
    // 255 bytes in all (the request's counts could not say it).
    static std::string ConfigurationRequest(const CSetupConfiguration& Configuration);
    static bool ReadConfigurationRequest(const std::uint8_t* Plain, std::size_t Length,
                                         CSetupConfiguration& Configuration);
    // The plain length of a configuration request: its 9 header bytes and
    // the UTF-8 bytes of the five texts.
    static std::size_t ConfigurationBytes(const CSetupConfiguration& Configuration);

    static std::string UpdateRequest();
    static bool IsUpdateRequest(const std::uint8_t* Plain, std::size_t Length);
};
