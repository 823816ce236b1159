// Payloads of the login (command 0x11) and of the relay identifier (command
// 0x62), built by the client and read back by the home-server stand-in.
//
// Login plaintext: scramble key; the two login marker bytes; 0xA5 for the
// extra connection of a running synchronisation, else 0; the character
// counts of user name, password, project and client name; N; then N bytes
// of UTF-8: the four texts followed by the MD5 text of user name + client
// name. Everything after the key is scrambled; it travels in an encrypted
// short frame under the session key.
//
// Login answer (40 bytes, L = 35): 0x55, a status byte, the 32-character
// total hash of the project and one unused byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common_Linux/CString.h"

struct CLoginData {
    CString Username;
    CString Userpassword;
    CString Projectname;
    CString ClientName;
    bool OverwriteSyncRunning = false;
};

class CLoginPayload {
public:
    static constexpr std::size_t AnswerLength = 40;
    static constexpr std::size_t HashLength = 32;
    static constexpr std::uint8_t StatusAccepted = 0x33;
    static constexpr std::uint8_t StatusParallelSync = 0xAA;
    static constexpr std::uint8_t StatusNoMoreClients = 0xA3;
    static constexpr std::uint8_t OverwriteSyncMark = 0xA5;
    static constexpr std::size_t MachineIdentifierAnswerLength = 7;

    // The login request frame, encrypted with SessionKey. 0 when the texts
    // do not fit into one encrypted short frame (nothing worth sending).
    static std::size_t BuildRequest(std::uint8_t* Frame, const CLoginData& Data,
                                    const std::uint8_t SessionKey[16]);
    // Server side: decrypts and checks a login request (markers, counts and
    // the digest that closes the text).
    static bool ParseRequest(const std::uint8_t* Frame, std::size_t Length,
                             const std::uint8_t SessionKey[16], CLoginData& Data);

    // Server side: the 40-byte answer. TotalHash must be 32 ASCII characters
    // (shorter ones are filled up with zero bytes).
    static std::size_t BuildAnswer(std::uint8_t* Frame, std::uint8_t Status,
                                   const CString& TotalHash);
    // Client side: a checked 40-byte login answer with L = 35 and 0x55;
    // gives its status and the hash characters.
    static bool ReadAnswer(const std::uint8_t* Frame, std::size_t Length, std::uint8_t& Status,
                           CString& TotalHash);

    // The relay identifier request, encrypted with the relay key. 0 when the
    // identifier is too long for one encrypted short frame.
    static std::size_t BuildMachineIdentifierRequest(std::uint8_t* Frame,
                                                     const CString& Identifier);
    static bool ParseMachineIdentifierRequest(const std::uint8_t* Frame, std::size_t Length,
                                              CString& Identifier);

    // The MD5 text that closes the login text.
    static CString LoginDigest(const CString& Username, const CString& ClientName);

private:
    static constexpr std::size_t LoginHeader = 9;
    static constexpr std::size_t MachineHeader = 4;
};
