// The server side of connection and login for tests, built on the shared
// codec: answers the key exchange, the login (recording what it received),
// the relay identifier, the external address, the readings, the logout and
// every other request with the status 0xCC 0x33. Use it as the script of a ScriptedPeer:
//
//   FakeLoginServer server;
//   ScriptedPeer peer(std::ref(server));
#pragma once

#include <cstdint>
#include <mutex>

#include "Common/CLoginPayload.h"
#include "Common_Linux/CString.h"
#include "support/ScriptedPeer.h"

class FakeLoginServer {
public:
    using Bytes = ScriptedPeer::Bytes;

    // Settings; change them only while no client talks to the server.
    CString GlobalKey = L"the servers global key";
    std::uint8_t Key[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    bool BackupRunning = false;
    std::uint8_t LoginStatus = CLoginPayload::StatusAccepted;
    CString Hash = L"00112233445566778899aabbccddeeff";
    Bytes Temperature = {0x15};
    Bytes LogoutStatus = {0xCC, 0x33};

    Bytes operator()(const Bytes& Request);

    // What the last login and relay identifier carried.
    CLoginData Login();
    bool LoginParsed();
    CString RelayIdentifier();

private:
    Bytes SessionKeyAnswer(const Bytes& Request);

    std::mutex Guard;
    CLoginData LastLogin;
    bool LastLoginParsed = false;
    CString LastRelayIdentifier;
};
