#include "tools/devserver/CUploadCommands.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/Client/CScanName.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevExchange.h"
#include "tools/devserver/CDevUpload.h"
#include "tools/devserver/CRequestText.h"

namespace {

constexpr std::size_t AnnounceHeader = 21;
constexpr std::size_t AnnounceCount = 4;
constexpr std::size_t HashLength = 32;
constexpr std::size_t QuickAnnounceHeader = 38;
constexpr std::size_t QuickKeyAt = 22;
constexpr std::uint8_t DonePayload[2] = {0xCC, 0xAA};

long long Little64(const std::uint8_t* At) {
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | At[i];
    return static_cast<long long>(value);
}

// 0x32 carries folder, file and MD5 text, time and size from byte 5 on;
// 0x35 also the packed file's name (its count in byte 5), time and size
// from byte 6 on and the exchange key, which go to Packed and Key.
bool ParseAnnouncement(const CCommandContext& Context, CUploadAnnouncement& Announced,
                       bool Quick = false, CString* Packed = nullptr,
                       std::uint8_t* Key = nullptr) {
    std::vector<std::uint8_t> plain;
    CString text;
    std::vector<CString> fields;
    const std::size_t header = Quick ? QuickAnnounceHeader : AnnounceHeader;
    if (!CRequestText::Decrypt(Context, header, AnnounceCount, 1, plain, text) ||
        plain[3] != HashLength)
        return false;
    const std::vector<std::size_t> counts =
        Quick ? std::vector<std::size_t>{plain[1], plain[2], plain[5], plain[3]}
              : std::vector<std::size_t>{plain[1], plain[2], plain[3]};
    if (!CRequestText::Split(text, counts, fields)) return false;
    Announced.Folder = fields[0];
    Announced.File = fields[1];
    Announced.Digest = fields.back().ToUtf8();
    const std::size_t at = Quick ? 6 : 5;
    const auto time = static_cast<unsigned long long>(Little64(plain.data() + at));
    Announced.WriteTime.dwLowDateTime = static_cast<std::uint32_t>(time);
    Announced.WriteTime.dwHighDateTime = static_cast<std::uint32_t>(time >> 32);
    Announced.Size = Little64(plain.data() + at + 8);
    if (Quick) {
        *Packed = fields[2];
        std::memcpy(Key, plain.data() + QuickKeyAt, 16);
    }
    return Announced.Size >= 0 && Announced.Digest.size() == HashLength &&
           CScanName::IsSafeFolderName(Announced.Folder) &&
           CScanName::IsSafeFileName(Announced.File);
}

// The upload of an announcement, or none when the answer already says why.
std::unique_ptr<CDevUpload> Accept(CCommandContext& Context, const CUploadAnnouncement& announced) {
    CSessionState& state = Context.State;
    const std::uint8_t command = Context.Request.CommandID;
    const CDevServerConfig& settings = Context.Server.Settings();
    const CDevUser* user = settings.FindUser(state.Username);
    if (!user || !user->MayWrite(announced.Folder)) {
        Context.Answer.Status(command, PacketStatus::Refused);
        return nullptr;
    }
    if (Context.Server.Faults().Take(command, CFaultKind::NoDiscSpace)) {
        Context.Answer.Status(command, PacketStatus::Done);
        return nullptr;
    }
    const CDevProject& project = settings.Projects[state.ProjectIndex - 1];
    auto upload = std::make_unique<CDevUpload>(announced, project.Folder.ToUtf8(),
                                               settings.StateFolder.ToUtf8() + "/uploads",
                                               state.SessionKey);
    if (!upload->Open()) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return nullptr;
    }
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
    if (!ParseAnnouncement(Context, announced)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    state.Upload = Accept(Context, announced);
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

void CUploadCommands::AnnounceTransmitFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.QuickUpload.reset();  // waits for an earlier one to end
    const std::uint8_t command = Context.Request.CommandID;
    const CDevServerConfig& settings = Context.Server.Settings();
    CUploadAnnouncement announced;
    CString packed;
    std::uint8_t key[16];
    if (settings.ExchangeFolder.IsEmpty() ||
        !ParseAnnouncement(Context, announced, true, &packed, key) ||
        !CScanName::IsSafeFileName(packed)) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    std::unique_ptr<CDevUpload> upload = Accept(Context, announced);
    if (!upload) return;
    state.QuickUpload = std::make_unique<CDevQuickUpload>(
        std::move(upload), CDevExchange::FilePath(settings, packed.ToUtf8() + ".enc"), key);
    state.QuickUpload->Start();
}

void CUploadCommands::DownloadFileDone(CCommandContext& Context) {
    const CFrameView& request = Context.Request;
    const CDevQuickUpload* upload = Context.State.QuickUpload.get();
    const bool asked = request.PayloadLength == 2 && request.Payload[0] == DonePayload[0] &&
                       request.Payload[1] == DonePayload[1];
    if (!asked || !upload || upload->State() == CDevQuickUpload::CState::Failed) {
        Context.Answer.Status(request.CommandID, PacketStatus::Failed);
        return;
    }
    Context.Answer.Status(request.CommandID, upload->State() == CDevQuickUpload::CState::Installed
                                                 ? PacketStatus::Done
                                                 : PacketStatus::Accepted);
}

void CUploadCommands::FinishPending(CSessionState& State) {
    if (!State.Upload || !State.Upload->IsComplete()) return;
    State.Upload->Finish();
    State.Upload.reset();
}
