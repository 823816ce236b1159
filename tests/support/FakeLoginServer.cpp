/*
 * Plays the server side of a login: a request frame is answered according to its command byte, and
 * what the client sent at login is kept for the test. The key exchange and the login parsing use
 * the same Key. Requests and accessors share their state under one mutex.
 */
#include "support/FakeLoginServer.h"

#include "Common/CPacketFrame.h"
#include "Common/CSessionKey.h"

FakeLoginServer::Bytes FakeLoginServer::operator()(const Bytes& Request) {
    std::lock_guard<std::mutex> lock(Guard);
    // The command byte is the third of the frame, so a request must hold at least three bytes.
    const std::uint8_t id = Request[2];
    switch (id) {
        case PacketCommand::GetSessionKey: return SessionKeyAnswer(Request);
        case PacketCommand::Login: {
            // The result is kept rather than acted on: the answer carries LoginStatus even when
            // parsing fails.
            LastLoginParsed =
                CLoginPayload::ParseRequest(Request.data(), Request.size(), Key, LastLogin);
            Bytes frame(CLoginPayload::AnswerLength);
            CLoginPayload::BuildAnswer(frame.data(), LoginStatus, Hash);
            return frame;
        }
        case PacketCommand::MachineIdentifier:
            CLoginPayload::ParseMachineIdentifierRequest(Request.data(), Request.size(),
                                                         LastRelayIdentifier);
            return ScriptedPeer::Answer(id, {0xCC, 0x33});
        case PacketCommand::GetExternalIP: {
            const std::string address = "203.0.113.7";
            return ScriptedPeer::Answer(id, Bytes(address.begin(), address.end()));
        }
        case PacketCommand::GetTemperature: return ScriptedPeer::Answer(id, Temperature);
        case PacketCommand::GetDiscSpace: return ScriptedPeer::Answer(id, {42});
        case PacketCommand::Logout: return ScriptedPeer::Answer(id, LogoutStatus);
        case PacketCommand::KeepAlive: return {};
        default: return ScriptedPeer::Answer(id, {0xCC, 0x33});
    }
}

// Runs with Guard already held by operator(), so it must not lock it again.
FakeLoginServer::Bytes FakeLoginServer::SessionKeyAnswer(const Bytes& Request) {
    std::uint8_t secret[16], block[16] = {};
    if (!CSessionKey::ParseRequest(Request.data(), Request.size(), GlobalKey, secret)) return {};
    // With BackupRunning set the block keeps its sixteen zero bytes.
    if (!BackupRunning) CSessionKey::BuildAnswerBlock(secret, Key, block);
    Bytes frame(CSessionKey::AnswerLength);
    CSessionKey::BuildAnswer(frame.data(), block);
    return frame;
}

// Copied under the lock, so a later login cannot change what the test looks at.
CLoginData FakeLoginServer::Login() {
    std::lock_guard<std::mutex> lock(Guard);
    return LastLogin;
}

bool FakeLoginServer::LoginParsed() {
    std::lock_guard<std::mutex> lock(Guard);
    return LastLoginParsed;
}

CString FakeLoginServer::RelayIdentifier() {
    std::lock_guard<std::mutex> lock(Guard);
    return LastRelayIdentifier;
}
