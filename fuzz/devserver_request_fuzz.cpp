// Feeds arbitrary byte streams to the dev server's request handling, the
// way a connection would deliver them: frame after frame, each cut at the
// length its header announces. With the first byte odd the session first
// exchanges a key and logs in for real, so that the commands behind the
// login are reached too; with its second bit set every frame's checksum is
// made right, so that the handlers see more than the checksum test. Nothing
// may crash, read beyond a frame, or answer with a frame that does not
// check.
#include <stdlib.h>
#include <sys/stat.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSessionKey.h"
#include "tools/devserver/CAnswer.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CDevSession.h"

namespace {

const CString GlobalKey = L"fuzzing global key";

CDevServerState& Server() {
    static CDevServerState* state = [] {
        char folder[] = "/tmp/devserver-fuzz-XXXXXX";
        const std::string root = ::mkdtemp(folder) ? folder : "/tmp";
        CDevServerConfig settings;
        settings.GlobalKey = GlobalKey;
        settings.StateFolder = CString::FromUtf8(root + "/state");
        ::mkdir((root + "/Docs").c_str(), 0700);
        settings.Projects.push_back({L"Docs", CString::FromUtf8(root + "/Docs")});
        settings.Users.push_back({L"alice", L"secret", {L"Docs"}, {}});
        return new CDevServerState(settings);
    }();
    return *state;
}

void FixChecksum(std::vector<std::uint8_t>& Frame) {
    if (Frame.size() < CPacketFrame::FrameOverhead) return;
    std::size_t at = CPacketFrame::HeaderLength + Frame[3];
    if (CPacketFrame::IsLongRequest(Frame[2]))
        at = Frame.size() > 6 ? 6 + CPacketFrame::GetLength16(&Frame[4]) : Frame.size();
    if (at < Frame.size()) Frame[at] = CPacketFrame::CalculateChecksum(Frame.data(), at);
}

void Handle(CDevSession& Session, const std::uint8_t* Data, std::size_t Length, CAnswer& Answer,
            bool Checksummed = false) {
    std::vector<std::uint8_t> frame(Data, Data + Length);  // exact size: overreads show
    if (Checksummed) FixChecksum(frame);
    Session.HandleRequest(frame.data(), frame.size(), Answer);
    if (!Answer.Bytes.empty() &&
        !CPacketFrame::CheckIncommingPacket(Answer.Bytes.data(), Answer.Bytes.size()))
        abort();
}

void LogIn(CDevSession& Session) {
    CAnswer answer;
    std::uint8_t secret[CSessionKey::KeyLength] = {1, 2, 3};
    std::uint8_t frame[CPacketFrame::BufferSize];
    Handle(Session, frame, CSessionKey::BuildRequest(frame, GlobalKey, secret), answer);
    std::uint8_t key[CSessionKey::KeyLength];
    CSessionKey::ReadAnswerBlock(secret, answer.Bytes.data() + CPacketFrame::HeaderLength, key);
    CLoginData login{L"alice", L"secret", L"Docs", L"fuzzer", false};
    Handle(Session, frame, CLoginPayload::BuildRequest(frame, login, key), answer);
    if (!Session.State().LoggedIn) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "en_US.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    CDevSession session(Server());
    if (Data[0] & 1) LogIn(session);
    CAnswer answer;
    std::size_t at = 1;
    while (Size - at >= CPacketFrame::HeaderLength && !answer.CloseConnection) {
        std::size_t length = CDevSession::RequestLength(Data + at);
        if (length == 0 || length > Size - at) length = Size - at;
        Handle(session, Data + at, length, answer, (Data[0] & 2) != 0);
        at += length;
    }
    return 0;
}
