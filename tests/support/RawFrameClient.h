// A client of the dev server that speaks raw frames of the shared codec:
// sends requests, reads whole answer frames, exchanges the session key and
// logs in, so a test can put any byte on the wire and see the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/CSessionKey.h"
#include "Common_Linux/CSocketClass.h"

using Bytes = std::vector<std::uint8_t>;
// How long a test waits for an answer or a close that must come: generous,
// since a loaded machine (or the server's scan of a deep tree) may be slow.
constexpr int AnswerTimeoutMs = 30000;

// One client connection that sends requests and reads whole answer frames.
class RawClient {
public:
    explicit RawClient(int Port) {
        Socket.Initialisiere(nullptr, false, 0, false, 0, 0, nullptr, true, false);
        Connected = Socket.ConnectTimeOut(L"127.0.0.1", Port, 2000);
    }

    bool Connected = false;

    void SetSendRetryLimit(int Retries) { Socket.SetSendRetryLimit(Retries); }
    long Send(const Bytes& Frame) { return Socket.Send(Frame.data(), static_cast<long>(Frame.size())); }

    // The next answer frame (header, payload and checksum); empty when none
    // came in time or the connection was closed.
    Bytes Answer(int TimeoutMs = AnswerTimeoutMs) {
        Bytes frame(4);
        if (Socket.ReceiveTimeOut(frame.data(), 4, TimeoutMs) != 4) return {};
        frame.resize(4 + frame[3] + 1);
        const long rest = static_cast<long>(frame.size() - 4);
        if (Socket.ReceiveTimeOut(frame.data() + 4, rest, TimeoutMs) != rest) return {};
        return frame;
    }

    Bytes Exchange(const Bytes& Frame) {
        Send(Frame);
        return Answer();
    }

    // True when the server has closed the connection.
    bool Closed(int TimeoutMs = AnswerTimeoutMs) {
        std::uint8_t byte;
        return Socket.ReceiveTimeOut(&byte, 1, TimeoutMs) == 0;
    }

    // Key exchange; false when the server sent the all-zero block.
    bool ExchangeKey(const std::string& GlobalKey) {
        std::uint8_t secret[16];
        CSecureRandom::Fill(secret, sizeof secret);
        Bytes request(CSessionKey::RequestLength);
        CSessionKey::BuildRequest(request.data(), CString::FromUtf8(GlobalKey), secret);
        const Bytes answer = Exchange(request);
        if (answer.size() != CSessionKey::AnswerLength || answer[3] != 16) return false;
        if (CSessionKey::IsBackupRefusal(answer.data() + 4)) return false;
        CSessionKey::ReadAnswerBlock(secret, answer.data() + 4, Key);
        return true;
    }

    // Login status byte; Hash gets the total hash when accepted.
    int Login(const std::string& User, const std::string& Password, const std::string& Project,
              std::string* Hash = nullptr, bool Extra = false) {
        CLoginData data;
        data.Username = CString::FromUtf8(User);
        data.Userpassword = CString::FromUtf8(Password);
        data.Projectname = CString::FromUtf8(Project);
        data.ClientName = L"testclient";
        data.OverwriteSyncRunning = Extra;
        Bytes request(CPacketFrame::BufferSize);
        request.resize(CLoginPayload::BuildRequest(request.data(), data, Key));
        const Bytes answer = Exchange(request);
        std::uint8_t status = 0;
        CString hash;
        if (!CLoginPayload::ReadAnswer(answer.data(), answer.size(), status, hash)) return -1;
        if (Hash) *Hash = hash.ToUtf8();
        return status;
    }

private:
    CSocketClass Socket;
    std::uint8_t Key[16] = {};
};

// A short frame of Command with Payload.
inline Bytes Short(std::uint8_t Command, const Bytes& Payload = {}) {
    Bytes frame(Payload.size() + CPacketFrame::FrameOverhead);
    CPacketFrame::BuildShort(frame.data(), Command, Payload.data(), Payload.size());
    return frame;
}

// The two status bytes of a status answer; empty for any other answer.
inline Bytes StatusOf(const Bytes& Answer) {
    if (Answer.size() != CPacketFrame::StatusAnswerLength) return {};
    return {Answer[4], Answer[5]};
}

const Bytes Ok = {0xCC, 0x33};
const Bytes Failed = {0x00, 0x00};
