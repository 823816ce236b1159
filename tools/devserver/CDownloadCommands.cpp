#include "tools/devserver/CDownloadCommands.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/Client/CProjectTarget.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CRequestText.h"

namespace {

constexpr std::size_t NamesOffset = 21;
constexpr std::size_t NamesCount = 3;  // the byte holding the names' byte count
constexpr std::uint8_t OverConnection = 0xCC;
constexpr std::uint8_t ReadyMarker = 0xAA;
constexpr std::uint8_t SameChunkAgain = 0xCC;

struct CRequestedFile {
    CString Folder;
    CString File;
};

// The names of a 0x22 request and whether the file goes over the
// connection.
bool ParseNames(const CCommandContext& Context, CRequestedFile& Names, bool& OverTheConnection) {
    std::vector<std::uint8_t> plain;
    CString text;
    std::vector<CString> fields;
    if (!CRequestText::Decrypt(Context, NamesOffset, NamesCount, 1, plain, text) ||
        !CRequestText::Split(text, {plain[1], plain[2]}, fields))
        return false;
    OverTheConnection = plain[4] == OverConnection;
    Names.Folder = fields[0];
    Names.File = fields[1];
    return true;
}

// The file's path inside the project, or empty when the names are refused.
std::string ProjectFile(const CCommandContext& Context, const CRequestedFile& Names) {
    if (!CProjectTarget::IsSafeFolderName(Names.Folder) ||
        !CProjectTarget::IsSafeFileName(Names.File))
        return "";
    const CDevProject& project =
        Context.Server.Settings().Projects[Context.State.ProjectIndex - 1];
    std::string path = project.Folder.ToUtf8();
    if (Names.Folder != L"RootFolder") {
        CString folder = Names.Folder;
        folder.Replace(L"\\", L"/");
        path += "/" + folder.ToUtf8();
    }
    path += "/" + Names.File.ToUtf8();
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

void ReadyAnswer(CCommandContext& Context, const CDevDownload& Download) {
    std::uint8_t payload[34 + 93];
    payload[0] = ReadyMarker;
    const std::string& digest = Download.Digest();
    for (std::size_t i = 0; i < 32; ++i) payload[1 + i] = static_cast<std::uint8_t>(digest[i]);
    const std::string& name = Download.ServerName();
    payload[33] = static_cast<std::uint8_t>(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) payload[34 + i] = static_cast<std::uint8_t>(name[i]);
    Context.Answer.Frame(PacketCommand::FileReadyForTX, payload, 34 + name.size());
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
    CRequestedFile names;
    bool overTheConnection = false;
    const std::string path = ParseNames(Context, names, overTheConnection)
                                 ? ProjectFile(Context, names)
                                 : std::string();
    // The web exchange is not played by this server.
    if (path.empty() || !overTheConnection) {
        Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
        return;
    }
    const std::string work = Context.Server.Settings().StateFolder.ToUtf8() + "/downloads";
    state.Download = std::make_unique<CDevDownload>(path, work, state.SessionKey, false);
    state.Download->Start();
    Context.Answer.Status(Context.Request.CommandID, PacketStatus::Accepted);
}

// Not ready (or never, as a fault): the status 0x55 0x33.
void CDownloadCommands::FileReadyForTX(CCommandContext& Context) {
    const CDevDownload* download = Context.State.Download.get();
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
    const bool again = request.PayloadLength == 1 && request.Payload[0] == SameChunkAgain;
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
    const std::size_t start = answer.Bytes.size();
    answer.Append(frame->data(), frame->size());
    const bool data = frame->size() == CDevDownload::FrameBytes;
    if (data && faults.Take(command, CFaultKind::ChunkWrongMD5)) answer.Bytes[start + 7] ^= 0x01;
    if (data && !first && faults.Take(command, CFaultKind::DropInFile)) {
        answer.Bytes.resize(start + frame->size() / 2);
        answer.CloseConnection = true;
    }
}
