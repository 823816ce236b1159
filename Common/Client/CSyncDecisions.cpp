#include "Common/Client/CSyncDecisions.h"

#include <cstddef>
#include <optional>

#include "Common/Client/CScanName.h"
#include "Common/Client/CScanIndex.h"

namespace {

// Equal hashes let a folder be skipped; a missing hash says nothing about
// the folder, so it never counts as equal.
bool SameHash(const std::string& Own, const CScanFolder* Other) {
    return Other != nullptr && !Own.empty() && Own == Other->Hash;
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

bool Writable(const CScanIndex& Server, const std::string& Foldername) {
    const CScanFolder* folder = Server.FirstFolder(Foldername);
    return folder == nullptr || folder->Write;
}

// A step that changes nothing yet, with what the file's own entry says.
CSyncStep StepOf(const CScanFile& File, bool Write) {
    CSyncStep step;
    step.File = &File;
    step.Write = Write;
    step.Time = File.Time;
    step.Size = File.Size;
    return step;
}

const CScanFile* FindIn(const CScanIndex* Index, const CScanFolder& Folder, const CScanFile& File) {
    return Index != nullptr ? Index->FindFile(Folder.Name, File.Name) : nullptr;
}

// One step per listed file of Folder, each settled by Decide(file, step).
template <typename Decide>
CSyncFolderPlan PlanFolder(const CScanIndex& Server, const CScanFolder& Folder, Decide Settle) {
    CSyncFolderPlan plan;
    plan.Folder = &Folder;
    plan.Steps.reserve(Folder.Files.size());
    const bool write = Writable(Server, Folder.Name);
    for (const CScanFile& file : Folder.Files) {
        CSyncStep step = StepOf(file, write);
        Settle(file, step);
        plan.Steps.push_back(step);
    }
    return plan;
}

CSyncFolderPlan PlanServerFolder(const CSyncFilters& Filters, const CScanIndex& Client,
                                 const CScanIndex* ClientBaseline, const CScanIndex& Server,
                                 const CScanFolder& Folder) {
    return PlanFolder(Server, Folder, [&](const CScanFile& file, CSyncStep& step) {
        if (Filters.FileFiltered(file.Name)) return;
        const CScanFile* own = Client.FindFile(Folder.Name, file.Name);
        step.Action = DecideServerFile(file, own, ClientBaseline != nullptr,
                                       FindIn(ClientBaseline, Folder, file), step.Write);
        if (step.Action == CSyncAction::Upload) step.Time = own->Time;
        if (IsDownload(step.Action) && !SafeNames(Folder, file)) step.Action = CSyncAction::Refused;
    });
}

CSyncFolderPlan PlanClientFolder(const CScanIndex& Server, const CScanIndex* ServerBaseline,
                                 const CScanFolder& Folder) {
    return PlanFolder(Server, Folder, [&](const CScanFile& file, CSyncStep& step) {
        step.Action = DecideClientFile(Server.FindFile(Folder.Name, file.Name),
                                       ServerBaseline != nullptr,
                                       FindIn(ServerBaseline, Folder, file), step.Write);
    });
}

}  // namespace

bool CSyncFilters::FolderFiltered(const std::string& Foldername) const {
    for (const std::string& filter : Folders) {
        if (filter.empty()) continue;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = Foldername.find('\\', start);
            const std::size_t length = (end == std::string::npos ? Foldername.size() : end) - start;
            if (Foldername.compare(start, length, filter) == 0) return true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return false;
}

bool CSyncFilters::FileFiltered(const std::string& Filename) const {
    for (const std::string& filter : Files) {
        if (!filter.empty() && Filename.find(filter) != std::string::npos) return true;
    }
    return false;
}

CSyncAction DecideServerFile(const CScanFile& Server, const CScanFile* Client,
                             bool BaselineLoaded, const CScanFile* ClientBaseline, bool Write) {
    if (!Server.Valid) return CSyncAction::Unreadable;
    if (Client != nullptr) {
        if (Server.Time == Client->Time) return CSyncAction::Nothing;
        if (Server.Time > Client->Time) return CSyncAction::Download;
        return Write ? CSyncAction::Upload : CSyncAction::NoWriteAccess;
    }
    if (BaselineLoaded && ClientBaseline != nullptr)
        return Write ? CSyncAction::DeleteOnServer : CSyncAction::Nothing;
    return CSyncAction::DownloadNew;
}

CSyncAction DecideClientFile(const CScanFile* Server, bool BaselineLoaded,
                             const CScanFile* ServerBaseline, bool Write) {
    if (Server != nullptr) return CSyncAction::Nothing;
    if (BaselineLoaded && ServerBaseline != nullptr) return CSyncAction::DeleteLocal;
    return Write ? CSyncAction::Upload : CSyncAction::NoWriteAccess;
}

CSyncPlan DecideSync(const CSyncInputs& In) {
    const CScanIndex client(In.Client);
    const CScanIndex server(In.Server);
    std::optional<CScanIndex> clientOld;
    std::optional<CScanIndex> serverOld;
    if (In.ClientBaseline != nullptr) clientOld.emplace(*In.ClientBaseline);
    if (In.ServerBaseline != nullptr) serverOld.emplace(*In.ServerBaseline);
    const CScanIndex* clientBaseline = clientOld ? &*clientOld : nullptr;
    const CScanIndex* serverBaseline = serverOld ? &*serverOld : nullptr;

    CSyncPlan plan;
    std::size_t clientCursor = 0;
    for (const CScanFolder& folder : In.Server.Folders()) {
        if (In.Filters.FolderFiltered(folder.Name)) continue;
        if (SameHash(folder.Hash, client.FindFolderFrom(clientCursor, folder.Name))) continue;
        plan.ServerToClient.push_back(
            PlanServerFolder(In.Filters, client, clientBaseline, server, folder));
    }
    std::size_t serverCursor = 0;
    for (const CScanFolder& folder : In.Client.Folders()) {
        if (SameHash(folder.Hash, server.FindFolderFrom(serverCursor, folder.Name))) continue;
        plan.ClientToServer.push_back(PlanClientFolder(server, serverBaseline, folder));
    }
    return plan;
}
