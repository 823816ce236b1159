/*
 * Receives files from a logged-in client, in one of two ways. In the normal way
 * PrepareTransmitFile opens an upload, TXFileClient2Server feeds it frame by frame, and
 * FinishPending installs it after the end frame. In the quick way AnnounceTransmitFile starts a
 * CDevQuickUpload that works from a file in the exchange folder, and DownloadFileDone reports its
 * progress. Both share ParseAnnouncement and Accept, and keep their upload in the session state
 * between requests.
 */
#include "tools/devserver/CUploadCommands.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/CUploadPayload.h"
#include "Common/Crypto/CAES.h"
#include "Common/Client/CScanName.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevExchange.h"
#include "tools/devserver/CDevUpload.h"

namespace {

// The announcement (0x32, or 0x35 with Quick) of a request whose names stay
// inside the project.
bool ParseAnnouncement(const CCommandContext& Context, CUploadAnnouncement& Announced,
                       bool Quick) {
    CAES aes;
    // Announcements are read with the connection's session key, so the keys must have been
    // exchanged before.
    aes.SetBinKey(reinterpret_cast<const char*>(Context.State.SessionKey));
    // The parse comes first because the checks after it read the fields it fills. Folder and file
    // name are both checked, since together they make the path to write to.
    return CUploadPayload::ParseAnnouncement(Context.Request, Quick, aes, Announced) &&
           Announced.Size >= 0 && CScanName::IsSafeFolderName(Announced.Folder) &&
           CScanName::IsSafeFileName(Announced.File);
}

// The upload of an announcement, or none when the answer already says why.
std::unique_ptr<CDevUpload> Accept(CCommandContext& Context, const CUploadAnnouncement& announced) {
    CSessionState& state = Context.State;
    const std::uint8_t command = Context.Request.CommandID;
    const CDevServerConfig& settings = Context.Server.Settings();
    const CDevUser* user = settings.FindUser(state.Username);
    // A login name that is no longer found in the settings is treated like a user without write
    // access.
    if (!user || !user->MayWrite(announced.Folder)) {
        Context.Answer.Status(command, PacketStatus::Refused);
        return nullptr;
    }
    // Asked only after the write check, so a refused announcement does not reach the fault. Done
    // here tells the client that the disc is full, while in DownloadFileDone the same status means
    // installed.
    if (Context.Server.Faults().Take(command, CFaultKind::NoDiscSpace)) {
        Context.Answer.Status(command, PacketStatus::Done);
        return nullptr;
    }
    // ProjectIndex counts from 1, so 1 selects Projects[0]. Its default 0 selects no project,
    // which is why the login must come first.
    const CDevProject& project = settings.Projects[state.ProjectIndex - 1];
    auto upload = std::make_unique<CDevUpload>(announced, project.Folder.ToUtf8(),
                                               settings.StateFolder.ToUtf8() + "/uploads",
                                               state.SessionKey);
    if (!upload->Open()) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return nullptr;
    }
    // With this, every way out of Accept has sent exactly one answer, and callers must not send
    // another.
    Context.Answer.Status(command, PacketStatus::Accepted);
    return upload;
}

}  // namespace

void CUploadCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::PrepareTransmitFile, PrepareTransmitFile, true);
    Table.Add(PacketCommand::TXFileClient2Server, TXFileClient2Server, true);
    Table.Add(PacketCommand::AnnounceTransmitFile, AnnounceTransmitFile, true);
    Table.Add(PacketCommand::DownloadFileDone, DownloadFileDone, true);
}

void CUploadCommands::PrepareTransmitFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.Upload.reset();  // an unfinished upload leaves nothing behind
    const std::uint8_t command = Context.Request.CommandID;
    CUploadAnnouncement announced;
    if (!ParseAnnouncement(Context, announced, false)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    // Null after a refusal, so data frames sent regardless find no upload and get Failed.
    state.Upload = Accept(Context, announced);
}

void CUploadCommands::TXFileClient2Server(CCommandContext& Context) {
    CSessionState& state = Context.State;
    const std::uint8_t command = Context.Request.CommandID;
    CDevUpload* upload = state.Upload.get();
    // After the end frame the upload takes no more data; a new announcement is needed for the next
    // file.
    if (!upload || upload->IsComplete()) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    if (Context.Request.PayloadLength == 0) {  // the end frame
        upload->End();
        Context.Answer.Status(command, PacketStatus::Accepted);
        return;
    }
    // Looked at before AddChunk, so a chunk rejected by the fault leaves the upload untouched and
    // can be sent again.
    if (Context.Server.Faults().Take(command, CFaultKind::RejectChunk)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    // The whole received frame is handed over, not just its payload.
    switch (upload->AddChunk(Context.Frame, Context.Length)) {
        case CDevUpload::CChunk::Written:
            Context.Answer.Status(command, PacketStatus::Accepted);
            return;
        // The upload is kept, so the client can repeat the chunk.
        case CDevUpload::CChunk::Again:
            Context.Answer.Status(command, PacketStatus::Failed);
            return;
        // This ends the upload: later frames get Failed until a new announcement.
        case CDevUpload::CChunk::Refused:
            state.Upload.reset();
            Context.Answer.Status(command, PacketStatus::Refused);
            return;
    }
}

void CUploadCommands::AnnounceTransmitFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.QuickUpload.reset();  // waits for an earlier one to end
    const std::uint8_t command = Context.Request.CommandID;
    const CDevServerConfig& settings = Context.Server.Settings();
    CUploadAnnouncement announced;
    // Without an exchange folder quick uploads are off, and the announcement is not even parsed.
    // ExchangeName is checked last because only a successful parse fills it.
    if (settings.ExchangeFolder.IsEmpty() || !ParseAnnouncement(Context, announced, true) ||
        !CScanName::IsSafeFileName(announced.ExchangeName)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    std::unique_ptr<CDevUpload> upload = Accept(Context, announced);
    if (!upload) return;
    // Takes over the opened upload. The exchange file is the announced name plus ".enc": "abc" is
    // looked for as "abc.enc".
    state.QuickUpload = std::make_unique<CDevQuickUpload>(
        std::move(upload), CDevExchange::FilePath(settings, announced.ExchangeName.ToUtf8() + ".enc"),
        announced.ExchangeKey);
    state.QuickUpload->Start();
}

void CUploadCommands::DownloadFileDone(CCommandContext& Context) {
    const CFrameView& request = Context.Request;
    const CDevQuickUpload* upload = Context.State.QuickUpload.get();
    const bool asked = CUploadPayload::IsDoneQuery(request);
    // A malformed query, a query without a quick upload and a failed upload all get the same
    // status.
    if (!asked || !upload || upload->State() == CDevQuickUpload::CState::Failed) {
        Context.Answer.Status(request.CommandID, PacketStatus::Failed);
        return;
    }
    // Accepted means that the quick upload is still under way.
    Context.Answer.Status(request.CommandID, upload->State() == CDevQuickUpload::CState::Installed
                                                 ? PacketStatus::Done
                                                 : PacketStatus::Accepted);
}

void CUploadCommands::FinishPending(CSessionState& State) {
    // Both conditions make this harmless to call before any request: without an upload, or with
    // one still receiving, nothing happens.
    if (!State.Upload || !State.Upload->IsComplete()) return;
    // No answer is sent from here, as the end frame has already had its status.
    State.Upload->Finish();
    State.Upload.reset();
}
