/*
 * Lets a client ask for a rescan, poll until it counts as done and have the scan result prepared
 * for download. RescanServer gets the hash within the request itself; after that only a delay and
 * an optional gate file hold back the done answer. PrepareXMLFile writes the result to a file and
 * puts it into the session's download slot, from which the readiness and data commands serve it.
 */
#include "tools/devserver/CScanCommands.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common_Linux/CAtomicFile.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CServerScanResult.h"

namespace {

using Clock = std::chrono::steady_clock;

// Needs the index that a login stored: it counts from 1, so 0 would fall outside the list.
const CDevProject& ProjectOf(const CCommandContext& Context) {
    return Context.Server.Settings().Projects[Context.State.ProjectIndex - 1];
}

std::string DownloadFolder(const CCommandContext& Context) {
    return Context.Server.Settings().StateFolder.ToUtf8() + "/downloads";
}

// The scan result as the user sees it, in a file of its own for the
// download; empty when it cannot be written.
std::string WriteResult(CCommandContext& Context) {
    const CDevServerConfig& settings = Context.Server.Settings();
    const CDevUser* user = settings.FindUser(Context.State.Username);
    // The bytes are joined as decimal numbers without padding: 7, 200, 15, 0, 99, 1 give
    // ServerXML_7200150991.xml. The random name keeps the results of different requests apart.
    unsigned char raw[6];
    CSecureRandom::Fill(raw, sizeof raw);
    std::string target = DownloadFolder(Context) + "/ServerXML_";
    for (unsigned char b : raw) target += std::to_string(b);
    target += ".xml";
    // Comes before the scan and the user are looked at, so the spoilt file is delivered even where
    // a real result could not be written.
    if (Context.Server.Faults().Take(PacketCommand::PrepareXMLFile, CFaultKind::ScanNotXML))
        return CAtomicFile::WriteWhole(target, "this is not a scan result\n", 0600) ? target
                                                                                    : "";
    const CDevProject& project = ProjectOf(Context);
    const std::string scan = CServerScan::ScanPath(project, Context.State.ProjectIndex).ToUtf8();
    // user is null when the session's name is not found, so it is tested before it is
    // dereferenced.
    if (!user || !CServerScanResult::Write(scan, project.Folder.ToUtf8(), *user, target))
        return "";
    return target;
}

}  // namespace

void CScanCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::RescanServer, RescanServer, true);
    Table.Add(PacketCommand::RescanServerDone, RescanServerDone, true);
    Table.Add(PacketCommand::PrepareXMLFile, PrepareXMLFile, true);
}

void CScanCommands::RescanServer(CCommandContext& Context) {
    CSessionState& state = Context.State;
    const CString hash =
        Context.Server.Scans().TotalHash(ProjectOf(Context), state.ProjectIndex, state.Username);
    // Counted even when the hash is empty and the request fails, so failed rescans also bring the
    // gate nearer.
    ++state.Rescans;
    // The delay runs from here, after the hash was obtained, so the time spent on that is not part
    // of it.
    state.RescanDoneAt =
        Clock::now() + std::chrono::milliseconds(Context.Server.Settings().RescanDelayMs);
    Context.Answer.Status(Context.Request.CommandID,
                          hash.IsEmpty() ? PacketStatus::Failed : PacketStatus::Accepted);
}

void CScanCommands::RescanServerDone(CCommandContext& Context) {
    const CDevServerConfig& settings = Context.Server.Settings();
    const CString& gate = settings.RescanGate;
    // With RescanGateFrom = 2, the first rescan is held back by the delay alone; from the second
    // on, the gate file must exist as well.
    const bool gated = !gate.IsEmpty() && Context.State.Rescans >= settings.RescanGateFrom;
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be checked counts as
    // absent, and the client goes on polling.
    const bool done = Clock::now() >= Context.State.RescanDoneAt &&
                      (!gated || std::filesystem::exists(gate.ToUtf8(), error));
    Context.Answer.Status(Context.Request.CommandID,
                          done ? PacketStatus::Done : PacketStatus::Accepted);
}

void CScanCommands::PrepareXMLFile(CCommandContext& Context) {
    CSessionState& state = Context.State;
    state.Download.reset();
    std::error_code error;
    // The error is not looked at here: without the folder the result cannot be written, and the
    // empty path below leads to the failure answer.
    std::filesystem::create_directories(DownloadFolder(Context), error);
    const std::string result = WriteResult(Context);
    if (result.empty()) {
        Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
        return;
    }
    // Unlike a project file, the result is never left in the web exchange; the client fetches it
    // over this connection.
    state.Download =
        std::make_unique<CDevDownload>(result, DownloadFolder(Context), state.SessionKey, true);
    state.Download->Start();
    Context.Answer.Status(Context.Request.CommandID, PacketStatus::Accepted);
}
