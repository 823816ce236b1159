#include "Common/Client/CSyncRunner.h"

bool CSyncRunner::Run(const CSyncPlan& Plan) {
    bool result = RunPass(Plan.ServerToClient, true);
    Act.WaitForTransfers();
    if (result) result = RunPass(Plan.ClientToServer, false);
    Act.WaitForTransfers();
    return result;
}

bool CSyncRunner::MayGoOn(bool Result) {
    return Result && Count <= MaxFiles && !Act.Terminating() && !Act.Killed();
}

bool CSyncRunner::RunPass(const std::vector<CSyncFolderPlan>& Pass, bool ServerToClient) {
    bool result = true;
    for (const CSyncFolderPlan& folder : Pass) {
        for (const CSyncStep& step : folder.Steps) {
            // Pass 2 starts nothing new once the client ends.
            if (ServerToClient || !Act.Terminating()) result = Settle(*folder.Folder, step);
            Act.Tick();
            if (!MayGoOn(result)) break;
        }
        Act.Tick();
        if (!MayGoOn(result) || !Act.Connected()) break;
    }
    return result;
}

// One file: a failure is tried once more; a refusal would only be refused
// again.
bool CSyncRunner::Settle(const CScanFolder& Folder, const CSyncStep& Step) {
    CSyncOutcome outcome = Execute(Folder, Step);
    if (outcome == CSyncOutcome::Failed) outcome = Execute(Folder, Step);
    return outcome == CSyncOutcome::Done;
}

CSyncOutcome CSyncRunner::Execute(const CScanFolder& Folder, const CSyncStep& Step) {
    switch (Step.Action) {
        case CSyncAction::Nothing:
            return CSyncOutcome::Done;
        case CSyncAction::NoWriteAccess:
        case CSyncAction::Unreadable:
            Act.Report(Folder, Step);
            return CSyncOutcome::Done;
        case CSyncAction::DownloadNew: {
            const CSyncOutcome made = Act.MakeFolder(Folder);
            if (made != CSyncOutcome::Done) return made;
            return Act.Download(Folder, Step, ++Count);
        }
        case CSyncAction::Download:
            return Act.Download(Folder, Step, ++Count);
        case CSyncAction::Upload:
            return Act.Upload(Folder, Step, ++Count);
        case CSyncAction::DeleteOnServer:
            return Act.DeleteOnServer(Folder, Step);
        case CSyncAction::DeleteLocal:
            return Act.DeleteLocal(Folder, Step);
        case CSyncAction::Refused:
            Act.Report(Folder, Step);
            return CSyncOutcome::Refused;
    }
    return CSyncOutcome::Failed;
}
