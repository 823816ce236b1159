#include "tools/devserver/CUploadCommands.h"

#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/Client/CProjectTarget.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevUpload.h"
#include "tools/devserver/CRequestText.h"

namespace {

constexpr std::size_t AnnounceHeader = 21;
constexpr std::size_t AnnounceCount = 4;
constexpr std::size_t HashLength = 32;

long long Little64(const std::uint8_t* At) {
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | At[i];
    return static_cast<long long>(value);
}

bool ParseAnnouncement(const CCommandContext& Context, CUploadAnnouncement& Announced) {
    std::vector<std::uint8_t> plain;
    CString text;
    std::vector<CString> fields;
    if (!CRequestText::Decrypt(Context, AnnounceHeader, AnnounceCount, 1, plain, text) ||
        plain[3] != HashLength ||
        !CRequestText::Split(text, {plain[1], plain[2], plain[3]}, fields))
        return false;
    Announced.Folder = fields[0];
    Announced.File = fields[1];
    Announced.Digest = fields[2].ToUtf8();
    const auto time = static_cast<unsigned long long>(Little64(plain.data() + 5));
    Announced.WriteTime.dwLowDateTime = static_cast<std::uint32_t>(time);
    Announced.WriteTime.dwHighDateTime = static_cast<std::uint32_t>(time >> 32);
    Announced.Size = Little64(plain.data() + 13);
    return Announced.Size >= 0 && Announced.Digest.size() == HashLength &&
           CProjectTarget::IsSafeFolderName(Announced.Folder) &&
           CProjectTarget::IsSafeFileName(Announced.File);
}

}  // namespace

void CUploadCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::PrepareTransmitFile, PrepareTransmitFile, true);
    Table.Add(PacketCommand::TXFileClient2Server, TXFileClient2Server, true);
}

void CUploadCommands::PrepareTransmitFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.Upload.reset();  // an unfinished upload leaves nothing behind
    const std::uint8_t command = Context.Request.CommandID;
    CUploadAnnouncement announced;
    if (!ParseAnnouncement(Context, announced)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    const CDevServerConfig& settings = Context.Server.Settings();
    const CDevUser* user = settings.FindUser(state.Username);
    if (!user || !user->MayWrite(announced.Folder)) {
        Context.Answer.Status(command, PacketStatus::Refused);
        return;
    }
    if (Context.Server.Faults().Take(command, CFaultKind::NoDiscSpace)) {
        Context.Answer.Status(command, PacketStatus::Done);
        return;
    }
    const CDevProject& project = settings.Projects[state.ProjectIndex - 1];
    auto upload =
        std::make_unique<CDevUpload>(announced, project.Folder.ToUtf8(),
                                     settings.StateFolder.ToUtf8() + "/uploads", state.SessionKey);
    if (!upload->Open()) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    state.Upload = std::move(upload);
    Context.Answer.Status(command, PacketStatus::Accepted);
}

void CUploadCommands::TXFileClient2Server(CCommandContext& Context) {
    CSessionState& state = Context.State;
    const std::uint8_t command = Context.Request.CommandID;
    CDevUpload* upload = state.Upload.get();
    if (!upload || upload->IsComplete()) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    if (Context.Request.PayloadLength == 0) {  // the end frame
        upload->End();
        Context.Answer.Status(command, PacketStatus::Accepted);
        return;
    }
    if (Context.Server.Faults().Take(command, CFaultKind::RejectChunk)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    switch (upload->AddChunk(Context.Frame, Context.Length)) {
        case CDevUpload::CChunk::Written:
            Context.Answer.Status(command, PacketStatus::Accepted);
            return;
        case CDevUpload::CChunk::Again:
            Context.Answer.Status(command, PacketStatus::Failed);
            return;
        case CDevUpload::CChunk::Refused:
            state.Upload.reset();
            Context.Answer.Status(command, PacketStatus::Refused);
            return;
    }
}

void CUploadCommands::FinishPending(CSessionState& State) {
    if (!State.Upload || !State.Upload->IsComplete()) return;
    State.Upload->Finish();
    State.Upload.reset();
}
