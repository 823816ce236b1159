/*
 * Serves one file at a time to a connection: preparation puts a CDevDownload into the session
 * state and starts it, readiness requests poll it, and data requests take its frames one after
 * another. That one slot in the state links the three handlers, so data asked for without a
 * successful preparation gets a failure. Each preparation empties the slot first, and a refused
 * one leaves it empty. The scan commands fill the same slot, so a scan result travels the same way
 * as a project file.
 */
#include "tools/devserver/CDownloadCommands.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Common/CDownloadPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/Client/CScanName.h"
#include "Common/Crypto/CAES.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevExchange.h"

namespace {

// The file's path inside the project, or empty when the names are refused.
std::string ProjectFile(const CCommandContext& Context, const CDownloadRequest& Names) {
    // ProjectIndex counts from 1, as Login stores it, so project 1 is Projects[0]. A value of 0
    // would index outside the list, so a login must have come first.
    const CDevProject& project =
        Context.Server.Settings().Projects[Context.State.ProjectIndex - 1];
    const std::string path =
        CScanName::LocalPath(project.Folder.ToUtf8(), Names.Foldername, Names.Filename);
    // lstat does not follow a link in the last part of the path, so a symbolic link fails S_ISREG
    // and is refused like a folder.
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

void ReadyAnswer(CCommandContext& Context, const CDevDownload& Download) {
    std::uint8_t frame[CPacketFrame::MaxShortPayload + CPacketFrame::FrameOverhead];
    Context.Answer.Append(frame, CDownloadPayload::BuildReadyAnswer(
                                     frame, Download.Digest().c_str(), Download.ServerName()));
}

}  // namespace

void CDownloadCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::PrepareReceiveFile, PrepareReceiveFile, true);
    Table.Add(PacketCommand::FileReadyForTX, FileReadyForTX, true);
    Table.Add(PacketCommand::ReceiveFile, ReceiveFile, true);
}

void CDownloadCommands::PrepareReceiveFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.Download.reset();
    CDownloadRequest names;
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(state.SessionKey));
    // A request that cannot be parsed and a refused name both end as an empty path, so the client
    // gets the same answer for either.
    const std::string path = CDownloadPayload::ParseRequest(Context.Request, aes, names)
                                 ? ProjectFile(Context, names)
                                 : std::string();
    const CDevServerConfig& settings = Context.Server.Settings();
    // A quick transfer needs the web exchange.
    if (path.empty() || (!names.OverConnection && settings.ExchangeFolder.IsEmpty())) {
        Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
        return;
    }
    const std::string work = settings.StateFolder.ToUtf8() + "/downloads";
    state.Download = std::make_unique<CDevDownload>(path, work, state.SessionKey, false,
                                                    settings.StoreOnly,
                                                    settings.PrepackedFolder.ToUtf8());
    // The exchange path is made from ServerName, so the download has to be constructed first;
    // target and key are handed over before Start sets the work going.
    if (!names.OverConnection)
        state.Download->LeaveInExchange(
            CDevExchange::FilePath(settings, state.Download->ServerName() + ".zip.enc"),
            names.Key);
    // Accepted means only that the work has begun; the client learns from FileReadyForTX when it
    // is finished.
    state.Download->Start();
    Context.Answer.Status(Context.Request.CommandID, PacketStatus::Accepted);
}

// Not ready (or never, as a fault): the status 0x55 0x33.
void CDownloadCommands::FileReadyForTX(CCommandContext& Context) {
    const CDevDownload* download = Context.State.Download.get();
    // Taken before the readiness test, so a limited rule counts every poll: Times = 2 is used up
    // by the first two, even if the file was not ready then anyway.
    const bool never =
        Context.Server.Faults().Take(PacketCommand::FileReadyForTX, CFaultKind::NeverReady);
    if (!download || !download->IsReady() || never) {
        Context.Answer.Status(Context.Request.CommandID, PacketStatus::Accepted);
        return;
    }
    ReadyAnswer(Context, *download);
}

void CDownloadCommands::ReceiveFile(CCommandContext& Context) {
    CDevDownload* download = Context.State.Download.get();
    const CFrameView& request = Context.Request;
    const bool again =
        request.PayloadLength == 1 && request.Payload[0] == CDownloadPayload::SameChunkAgain;
    // Read before Next hands out a frame; afterwards it could no longer tell the first answer from
    // a later one.
    const bool first = download && !download->SentFirst();
    const CDevDownload::Frame* frame = nullptr;
    if (!download || !download->IsReady() || !download->Next(again, frame)) {
        Context.Answer.Status(request.CommandID, PacketStatus::Failed);
        return;
    }
    CFaultPlan& faults = Context.Server.Faults();
    const std::uint8_t command = PacketCommand::ReceiveFile;
    if (faults.Take(command, CFaultKind::ReadyBeforeChunk)) ReadyAnswer(Context, *download);
    CAnswer& answer = Context.Answer;
    // Offset of the chunk within the answer. It is not 0 when a stray readiness frame went in
    // front, and the faults below must spoil the chunk, not that frame.
    const std::size_t start = answer.Bytes.size();
    answer.Append(frame->data(), frame->size());
    // Only a frame of full size counts as data. Any other passes unspoilt and, as data is tested
    // before Take, uses up no rule.
    const bool data = frame->size() == CDevDownload::FrameBytes;
    if (data && faults.Take(command, CFaultKind::ChunkWrongMD5)) answer.Bytes[start + 7] ^= 0x01;
    // The first chunk goes out whole, so the connection breaks inside a file already begun. With
    // start = 0 and a frame of 1000 bytes, 500 are left.
    if (data && !first && faults.Take(command, CFaultKind::DropInFile)) {
        answer.Bytes.resize(start + frame->size() / 2);
        answer.CloseConnection = true;
    }
}
