/*
 * Turns the scans and baselines of one cycle into a plan of steps. DecideSync indexes the listings
 * and walks the folders of each side; a folder that differs gets one step per listed file, the
 * rules choose an action from times and baselines, and Settle then checks that action against the
 * other side's scan. The plan keeps pointers into the listings, so these must outlive it and stay
 * unchanged.
 */
#include "Common/Client/CSyncDecisions.h"

#include <cstddef>
#include <optional>

#include "Common/Client/CScanName.h"
#include "Common/Client/CScanIndex.h"

namespace {

// Equal hashes let a folder be skipped; a missing hash says nothing about
// the folder, so it never counts as equal.
bool SameHash(const std::string& Own, const CScanFolder* Other) {
    // A folder the other side lacks arrives as null and is compared file by file as well.
    return Other != nullptr && !Own.empty() && Own == Other->Hash;
}

CSyncDecision Decision(CSyncAction Action, CSyncNote Note = CSyncNote::None) {
    CSyncDecision decision;
    decision.Action = Action;
    decision.Note = Note;
    return decision;
}

CSyncDecision Held(CHoldReason Reason) {
    CSyncDecision decision;
    decision.Action = CSyncAction::HeldBack;
    decision.Hold = Reason;
    return decision;
}

// Both sides list the file.
CSyncDecision DecideBoth(const CSyncFile& File, bool ConflictCopies) {
    const CScanFile& client = *File.Client;
    const CScanFile& server = *File.Server;
    if (client.Time == server.Time) return {};
    const bool clientChanged = File.ClientBaseline.Changed(client);
    const bool serverChanged = File.ServerBaseline.Changed(server);
    // One side changed: its copy wins. Both or neither: the later one.
    const bool clientWins = clientChanged != serverChanged ? clientChanged : client.Time > server.Time;
    // Tested after the winner is known, so a read-only folder still lets the server's copy win and
    // be downloaded.
    if (clientWins && !File.Write) return Held(CHoldReason::ReadOnly);
    CSyncDecision decision = Decision(clientWins ? CSyncAction::Upload : CSyncAction::Download);
    // Changed is also true when a baseline lacks the file, so both must list it before the two
    // changes count as a real conflict.
    decision.Conflict = ConflictCopies && clientChanged && serverChanged &&
                        File.ClientBaseline.Lists() && File.ServerBaseline.Lists();
    return decision;
}

bool IsDownload(CSyncAction Action) {
    return Action == CSyncAction::Download || Action == CSyncAction::DownloadNew;
}

// Names from the server become local paths only when they stay inside the
// project folder.
bool SafeNames(const CScanFolder& Folder, const CScanFile& File) {
    return CScanName::IsSafeFolderName(Folder.Name) &&
           CScanName::IsSafeFileName(File.Name);
}

std::string PathOf(const CScanFolder& Folder, const CScanFile& File) {
    // A file a.txt in the folder docs gives docs\a.txt, while one directly in the project, listed
    // under RootFolder, gives a.txt.
    return Folder.Name == "RootFolder" ? File.Name : Folder.Name + "\\" + File.Name;
}

// What the receiving side's scan says about the way to a file: a file
// where its folder would be, or a folder where the file would go.
CHoldReason Blocked(const CScanIndex& Receiver, const CScanFolder& Folder, const CScanFile& File) {
    if (Receiver.FileOnTheWay(Folder.Name)) return CHoldReason::FileInTheWay;
    if (Receiver.FolderAt(PathOf(Folder, File))) return CHoldReason::FolderInTheWay;
    return CHoldReason::None;
}

// The scans of one cycle, looked up through their indexes.
struct CScans {
    // References and pointers only: the indexes live in DecideSync and last for both passes.
    const CScanIndex& Client;
    const CScanIndex& Server;
    const CScanIndex* ClientBaseline;
    const CScanIndex* ServerBaseline;
    const CSyncFilters& Filters;
    bool ConflictCopies;

    CSyncBaseline Baseline(const CScanIndex* Index, const CScanFolder& Folder,
                           const CScanFile& File) const {
        CSyncBaseline baseline;
        // Without an index, Loaded stays false and the file counts as changed and unlisted, which
        // rules out a deletion based on that baseline.
        baseline.Loaded = Index != nullptr;
        if (Index != nullptr) baseline.Entry = Index->FindFile(Folder.Name, File.Name);
        return baseline;
    }
    bool Writable(const std::string& Foldername) const {
        const CScanFolder* folder = Server.FirstFolder(Foldername);
        // A folder the server does not list has no write flag and counts as writable, so that new
        // client folders can be uploaded.
        return folder == nullptr || folder->Write;
    }
};

// The conflict name of a file and the numbers either scan takes in its
// folder.
std::shared_ptr<const CSyncConflict> ConflictOf(const CScans& Scans, const CScanFolder& Folder,
                                                const CSyncFile& File, bool ServerCopy) {
    // The losing copy gives the conflict name its file name and time.
    const CScanFile& loser = ServerCopy ? *File.Server : *File.Client;
    auto conflict = std::make_shared<CSyncConflict>(
        CSyncConflict{CConflictName(loser.Name, loser.Time), ServerCopy});
    const auto take = [&](const CScanFile& listed) {
        unsigned number = 0;
        if (conflict->Names.Names(listed.Name, number)) conflict->Names.Take(number);
    };
    // Both sides are searched, so a number used on only one of them is taken too.
    Scans.Client.ForEachFile(Folder.Name, take);
    Scans.Server.ForEachFile(Folder.Name, take);
    return conflict;
}

// Fills a step from the decision on File, the entries its side-to-side
// checks need.
void Settle(const CScans& Scans, const CScanFolder& Folder, const CSyncFile& File,
            const CSyncDecision& Decision, CSyncStep& Step) {
    Step.Action = Decision.Action;
    Step.Hold = Decision.Hold;
    Step.Note = Decision.Note;
    Step.ClientListed = File.Client != nullptr;
    if (File.Client != nullptr) Step.ClientTime = File.Client->Time;
    // The step starts with the time of the walked entry, which in pass 1 is the server's. When a
    // client at 120 wins over a server at 100, the upload has to carry 120.
    if (Step.Action == CSyncAction::Upload || Step.Action == CSyncAction::DeleteLocal)
        Step.Time = File.Client->Time;
    CHoldReason blocked = CHoldReason::None;
    // Unsafe names are ruled out first, for both kinds of download. The way is checked only for
    // files the receiving side does not list; where it lists the file already, a copy has its
    // place there.
    if (IsDownload(Step.Action) && !SafeNames(Folder, *File.Server))
        blocked = CHoldReason::UnsafeName;
    else if (Step.Action == CSyncAction::DownloadNew)
        blocked = Blocked(Scans.Client, Folder, *File.Server);
    else if (Step.Action == CSyncAction::Upload && File.Server == nullptr)
        blocked = Blocked(Scans.Server, Folder, *File.Client);
    // Returns before the conflict is set, so a step that moves nothing carries no conflict copy.
    if (blocked != CHoldReason::None) {
        Step.Action = CSyncAction::HeldBack;
        Step.Hold = blocked;
        return;
    }
    if (Decision.Conflict)
        Step.Conflict = ConflictOf(Scans, Folder, File, Step.Action == CSyncAction::Upload);
}

// A step per listed file of Folder, each with what the file's own entry
// says.
CSyncFolderPlan StartFolder(const CScans& Scans, const CScanFolder& Folder) {
    CSyncFolderPlan plan;
    plan.Folder = &Folder;
    // Steps start as Nothing, so a file that a pass skips with continue still has its place and
    // the steps stay in line with the folder's files.
    plan.Steps.resize(Folder.Files.size());
    const bool write = Scans.Writable(Folder.Name);
    for (std::size_t i = 0; i < Folder.Files.size(); ++i) {
        CSyncStep& step = plan.Steps[i];
        step.File = &Folder.Files[i];
        step.Write = write;
        step.Time = step.File->Time;
        step.Size = step.File->Size;
    }
    return plan;
}

CSyncFolderPlan PlanServerFolder(const CScans& Scans, const CScanFolder& Folder) {
    CSyncFolderPlan plan = StartFolder(Scans, Folder);
    for (CSyncStep& step : plan.Steps) {
        const CScanFile& server = *step.File;
        if (Scans.Filters.FileFiltered(server.Name)) continue;
        CSyncFile file;
        file.Server = &server;
        file.Client = Scans.Client.FindFile(Folder.Name, server.Name);
        file.Write = step.Write;
        // Equal times settle a file without its baselines.
        if (file.Client != nullptr && file.Client->Time == server.Time && server.Valid) continue;
        // Baselines are looked up only for files that get this far. An unreadable server entry
        // does so even with equal times, so that it can be held back.
        file.ClientBaseline = Scans.Baseline(Scans.ClientBaseline, Folder, server);
        file.ServerBaseline = Scans.Baseline(Scans.ServerBaseline, Folder, server);
        Settle(Scans, Folder, file, DecideServerFile(file, Scans.ConflictCopies), step);
    }
    return plan;
}

CSyncFolderPlan PlanClientFolder(const CScans& Scans, const CScanFolder& Folder) {
    CSyncFolderPlan plan = StartFolder(Scans, Folder);
    for (CSyncStep& step : plan.Steps) {
        const CScanFile& client = *step.File;
        CSyncFile file;
        file.Client = &client;
        // Asks the server's scan and not the plan of pass 1, so files that pass 1 filtered out are
        // left alone here too.
        file.Server = Scans.Server.FindFile(Folder.Name, client.Name);
        if (file.Server != nullptr) continue;  // pass 1 has settled it
        file.Write = step.Write;
        file.ClientBaseline = Scans.Baseline(Scans.ClientBaseline, Folder, client);
        file.ServerBaseline = Scans.Baseline(Scans.ServerBaseline, Folder, client);
        Settle(Scans, Folder, file, DecideClientFile(file), step);
    }
    return plan;
}

// Counts files and not folders, so a scan that lists only empty folders gives 0.
std::size_t FileCount(const CScanListing& Scan) {
    std::size_t count = 0;
    for (const CScanFolder& folder : Scan.Folders()) count += folder.Files.size();
    return count;
}

}  // namespace

// File.Server must not be null. Unreadable entries are held back before their times are compared.
CSyncDecision DecideServerFile(const CSyncFile& File, bool ConflictCopies) {
    const CScanFile& server = *File.Server;
    if (!server.Valid || (File.Client != nullptr && !File.Client->Valid))
        return Held(CHoldReason::Unreadable);
    if (File.Client != nullptr) return DecideBoth(File, ConflictCopies);
    // A client baseline that is missing or lacks the file gives no proof of a deletion, so the
    // file is treated as new and not deleted on the server.
    if (!File.ClientBaseline.Lists()) return Decision(CSyncAction::DownloadNew);
    // Deleted on the client since the baseline: the server's copy goes only
    // when nobody changed it since.
    if (File.ServerBaseline.Changed(server))
        return Decision(CSyncAction::DownloadNew, CSyncNote::Restored);
    // With the server's baseline and scan both at 100, the deletion is passed on if the folder is
    // writable; in a read-only folder the file comes back instead. A server time of 130 has
    // already led to Restored above.
    if (!File.Write) return Decision(CSyncAction::DownloadNew, CSyncNote::RestoredReadOnly);
    return Decision(CSyncAction::DeleteOnServer);
}

// File.Client must not be null when the server lacks the file.
CSyncDecision DecideClientFile(const CSyncFile& File) {
    if (File.Server != nullptr) return {};
    if (!File.Client->Valid) return Held(CHoldReason::Unreadable);
    const bool deletedOnServer = File.ServerBaseline.Lists();
    // Deleting the local file needs both baselines: the server's must list it, and the client's
    // must list it with the current time. With a client baseline at 100 and a scan at 100 it is
    // deleted; at 120, or without that baseline, it is uploaded back.
    if (deletedOnServer && !File.ClientBaseline.Changed(*File.Client))
        return Decision(CSyncAction::DeleteLocal);
    if (!File.Write) return Held(CHoldReason::ReadOnly);
    return Decision(CSyncAction::Upload, deletedOnServer ? CSyncNote::Restored : CSyncNote::None);
}

CSyncPlan DecideSync(const CSyncInputs& In) {
    const CScanIndex client(In.Client);
    const CScanIndex server(In.Server);
    // An index exists only for a baseline that was loaded; an empty optional becomes the null
    // pointer that Baseline tests for.
    std::optional<CScanIndex> clientOld;
    std::optional<CScanIndex> serverOld;
    if (In.ClientBaseline != nullptr) clientOld.emplace(*In.ClientBaseline);
    if (In.ServerBaseline != nullptr) serverOld.emplace(*In.ServerBaseline);
    const CScans scans{client, server, clientOld ? &*clientOld : nullptr,
                       serverOld ? &*serverOld : nullptr, In.Filters, In.ConflictCopies};

    CSyncPlan plan;
    // Each pass has its own cursor into the other side's folders, starting at the front.
    std::size_t clientCursor = 0;
    for (const CScanFolder& folder : In.Server.Folders()) {
        if (In.Filters.FolderFiltered(folder.Name)) continue;
        // Only a folder with an equal hash on the client is left out; one the client lacks is
        // planned, which is how new folders arrive.
        if (SameHash(folder.Hash, client.FindFolderFrom(clientCursor, folder.Name))) continue;
        plan.ServerToClient.push_back(PlanServerFolder(scans, folder));
    }
    std::size_t serverCursor = 0;
    for (const CScanFolder& folder : In.Client.Folders()) {
        if (SameHash(folder.Hash, server.FindFolderFrom(serverCursor, folder.Name))) continue;
        plan.ClientToServer.push_back(PlanClientFolder(scans, folder));
    }
    return plan;
}

CSyncSide LooksEmpty(const CSyncInputs& In, std::size_t& BaselineFiles) {
    BaselineFiles = 0;
    if (In.ClientBaseline != nullptr && FileCount(In.Client) == 0) {
        BaselineFiles = FileCount(*In.ClientBaseline);
        // With no files in the client's scan and 250 in its baseline, the result is Client and
        // 250. A baseline without files passes, so a project that was empty before can still run.
        if (BaselineFiles > 0) return CSyncSide::Client;
    }
    if (In.ServerBaseline != nullptr && FileCount(In.Server) == 0) {
        BaselineFiles = FileCount(*In.ServerBaseline);
        if (BaselineFiles > 0) return CSyncSide::Server;
    }
    BaselineFiles = 0;
    return CSyncSide::None;
}
