/*
 * Takes one request frame at a time through a fixed series of gates and leaves the result in the
 * answer. The caller first asks RequestLength how many bytes belong to the frame, then passes the
 * whole frame to HandleRequest. There the magic, the frame check, the fault plan and the login
 * requirement come in that order before a handler runs. The login lives in the session state that
 * handlers receive, and EndLogin resets it.
 */
#include "tools/devserver/CDevSession.h"

#include "Common/CPacketFrame.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CUploadCommands.h"

namespace {

constexpr std::uint8_t UploadHeaderLength = 0x05;
// 10 header bytes, 32 characters of MD5 text and 64000 data bytes make 64042.
constexpr std::size_t UploadFrameLength = 64042;

bool HasRequestMagic(const std::uint8_t* Frame) {
    return Frame[0] == CPacketFrame::RequestMagic[0] && Frame[1] == CPacketFrame::RequestMagic[1];
}

bool CheckRequest(const std::uint8_t* Frame, std::size_t Length, CFrameView& View) {
    if (CPacketFrame::IsLongRequest(Frame[2]))
        return CPacketFrame::CheckLongRequest(Frame, Length, View);
    return CPacketFrame::CheckShortRequest(Frame, Length, View);
}

}  // namespace

CDevSession::CDevSession(CDevServerState& Server) : Server(Server) {}

CDevSession::~CDevSession() { EndLogin(); }

std::size_t CDevSession::RequestLength(const std::uint8_t* Header) {
    if (!HasRequestMagic(Header)) return 0;
    if (CPacketFrame::IsLongRequest(Header[2])) return CPacketFrame::LongFrameLength;
    // An upload's data frame: a checked 10-byte header, the chunk's MD5
    // text and 64000 data bytes.
    if (Header[2] == PacketCommand::TXFileClient2Server && Header[3] == UploadHeaderLength)
        return UploadFrameLength;
    return CPacketFrame::FrameOverhead + Header[3];
}

void CDevSession::HandleRequest(const std::uint8_t* Frame, std::size_t Length, CAnswer& Answer) {
    Answer.Clear();
    // The upload whose end frame came last is installed before anything
    // else is answered.
    CUploadCommands::FinishPending(Session);
    // The length is tested first, so a frame shorter than its header is rejected before its bytes
    // are read.
    if (Length < CPacketFrame::HeaderLength || !HasRequestMagic(Frame)) {
        Answer.CloseConnection = true;
        return;
    }
    CFrameView request;
    if (!CheckRequest(Frame, Length, request)) {
        Answer.Status(Frame[2], PacketStatus::Failed);
        return;
    }
    // Asked only after the frame check, so a damaged frame never reaches the fault plan. Drop ends
    // the connection without running the command; with another fault the handler still runs and
    // changes state, and just its answer is spoiled.
    const auto fault = Server.Faults().TakeAnswerFault(request.CommandID);
    if (fault == CFaultKind::Drop) {
        Answer.CloseConnection = true;
        return;
    }
    Dispatch(request, Frame, Length, Answer);
    if (fault) Answer.Spoil(*fault);
}

void CDevSession::Dispatch(const CFrameView& Request, const std::uint8_t* Frame, std::size_t Length,
                           CAnswer& Answer) {
    const CCommandTable::Entry* entry = CCommandTable::Standard().Find(Request.CommandID);
    // An unknown command and one sent before its login get the same failure status, and the
    // connection stays open.
    if (!entry || (entry->NeedsLogin && !Session.LoggedIn)) {
        Answer.Status(Request.CommandID, PacketStatus::Failed);
        return;
    }
    CCommandContext context{Server, *this, Session, Request, Frame, Length, Answer};
    entry->Run(context);
}

void CDevSession::EndLogin() {
    // Released only when this session holds the claim, since a release by name would otherwise
    // free a project claimed by another connection. Clearing the flag makes a second call, such as
    // the destructor's, release nothing.
    if (Session.HoldsProject) Server.ReleaseProject(Session.Projectname);
    Session.HoldsProject = false;
    Session.LoggedIn = false;
    Session.OverwriteSyncRunning = false;
    Session.Username.Empty();
    Session.Projectname.Empty();
    Session.ProjectIndex = 0;
    Session.Download.reset();
    // Must come before the reset below, which discards an upload that has not been finished.
    CUploadCommands::FinishPending(Session);
    Session.Upload.reset();
}
