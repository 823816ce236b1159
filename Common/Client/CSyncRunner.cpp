/*
 * Drives a plan through a CSyncActions. RunPass walks the folders and steps of a pass, and Settle
 * turns the outcome of each step into counters, the list of moves and the result that decides
 * whether the pass goes on. Settle reaches the actions through Twice, which retries, and Execute,
 * which picks the call. Counters and failure flags are not reset by Run, so a second Run on the
 * same object adds to the first.
 */
#include "Common/Client/CSyncRunner.h"

#include "Common/Client/CSyncPlanText.h"

namespace {

bool IsTransfer(CSyncAction Action) {
    return Action == CSyncAction::Download || Action == CSyncAction::DownloadNew ||
           Action == CSyncAction::Upload;
}

}  // namespace

bool CSyncRunner::Run(const CSyncPlan& Plan) {
    if (Progress != nullptr) Progress->Planned(CSyncPlanText::Actions(Plan));
    bool result = RunPass(Plan.ServerToClient, true);
    // Waits even when pass 1 failed: transfers it handed over may still be running, and their
    // results belong in the totals.
    Collect(Act.WaitForTransfers());
    if (result) result = RunPass(Plan.ClientToServer, false);
    Collect(Act.WaitForTransfers());
    return result && !LocalFailure && !TransferFailure && !Act.Killed();
}

void CSyncRunner::Collect(const CSyncHeldBack& Transfers) {
    Held.Files += Transfers.Files;
    Held.KeepingBaselines += Transfers.KeepingBaselines;
    Held.ReadOnly.insert(Held.ReadOnly.end(), Transfers.ReadOnly.begin(), Transfers.ReadOnly.end());
    // Settle counted these transfers as completed when they were handed over, so they are taken
    // off again: 5 completed with 1 held back and 1 failed leaves 3.
    Completed -= Transfers.Files + Transfers.Failed;
    if (Transfers.Failed > 0) TransferFailure = true;
}

bool CSyncRunner::MayGoOn(bool Result) {
    // The limit itself still passes: with MaxFiles 249 the pass goes on at a Count of 249 and
    // stops at 250.
    return Result && Count <= MaxFiles && !Act.Terminating() && !Act.Killed();
}

// Returns the result of the last step settled, so a pass cut short by the file limit, by
// termination or by a lost connection still reports true.
bool CSyncRunner::RunPass(const std::vector<CSyncFolderPlan>& Pass, bool ServerToClient) {
    bool result = true;
    for (const CSyncFolderPlan& folder : Pass) {
        for (const CSyncStep& step : folder.Steps) {
            // Pass 2 starts nothing new once the client ends.
            if (ServerToClient || !Act.Terminating()) {
                result = Settle(*folder.Folder, step);
                if (Progress != nullptr && step.Action != CSyncAction::Nothing) Progress->Settled();
            }
            Act.Tick();
            if (!MayGoOn(result)) break;
        }
        Act.Tick();
        // The break above leaves only the current folder, so the same test is needed again to end
        // the pass.
        if (!MayGoOn(result) || !Act.Connected()) break;
    }
    return result;
}

// One file; false only when it failed twice.
bool CSyncRunner::Settle(const CScanFolder& Folder, const CSyncStep& Step) {
    CHoldReason reason = CHoldReason::None;
    // Starts as Done so that a step without a conflict copy goes straight to its own action. When
    // the copy ends in anything but Done, the upload is skipped and the switch handles the outcome
    // of the copy.
    CSyncOutcome outcome = CSyncOutcome::Done;
    if (Step.Action == CSyncAction::Upload && Step.Conflict)
        outcome = Twice(Folder, Step, true, reason);
    if (outcome == CSyncOutcome::Done) outcome = Twice(Folder, Step, false, reason);
    switch (outcome) {
        case CSyncOutcome::Done:
            if (IsTransfer(Step.Action)) ++Completed;
            if (Step.Action != CSyncAction::Nothing)
                Moves.push_back({{Folder.Name, Step.File->Name}, Step.Conflict});
            return true;
        case CSyncOutcome::Failed:
            return false;
        case CSyncOutcome::HeldBack:
            Hold(Folder, Step, reason);
            return true;
        case CSyncOutcome::DeleteFailed:
            LocalFailure = true;
            return true;
    }
    return false;
}

// A step (or the conflict copy before it) that failed is tried once more.
CSyncOutcome CSyncRunner::Twice(const CScanFolder& Folder, const CSyncStep& Step, bool Copy,
                                CHoldReason& Reason) {
    // Starts as Failed so that the loop runs at least once. HeldBack and DeleteFailed end it like
    // Done does; only Failed is worth a second attempt.
    CSyncOutcome outcome = CSyncOutcome::Failed;
    for (int attempt = 0; attempt < 2 && outcome == CSyncOutcome::Failed; ++attempt) {
        // Drops a reason left by the first attempt, so that the caller sees only that of the last
        // one.
        Reason = CHoldReason::None;
        // Each attempt takes a new number: a copy and an upload that both succeed only at the
        // second attempt use up four.
        outcome = Copy ? Act.KeepServerCopy(Folder, Step, ++Count, Reason)
                       : Execute(Folder, Step, Reason);
    }
    // A copy that cannot be made holds the file back, and the next cycle
    // must see both changes again, or it would let the later copy replace
    // the older one without a copy. Names too long to announce would stop
    // the upload as well: they hold the file back as they are.
    if (Copy && outcome == CSyncOutcome::HeldBack && Reason != CHoldReason::Changed &&
        Reason != CHoldReason::Standing && Reason != CHoldReason::TooLong)
        Reason = CHoldReason::NoConflictCopy;
    return outcome;
}

void CSyncRunner::Hold(const CScanFolder& Folder, const CSyncStep& Step, CHoldReason Reason) {
    ++Held.Files;
    if (KeepsBaselines(Reason)) ++Held.KeepingBaselines;
    if (Reason == CHoldReason::ReadOnly) Held.ReadOnly.push_back({Folder.Name, Step.File->Name});
    Act.HeldBack(Folder, Step, Reason);
}

CSyncOutcome CSyncRunner::Execute(const CScanFolder& Folder, const CSyncStep& Step,
                                  CHoldReason& Reason) {
    switch (Step.Action) {
        case CSyncAction::Nothing:
            return CSyncOutcome::Done;
        case CSyncAction::HeldBack:
            Reason = Step.Hold;
            return CSyncOutcome::HeldBack;
        case CSyncAction::DownloadNew: {
            const CSyncOutcome made = Act.MakeFolder(Folder, Reason);
            // Count is raised only once the folder stands, so a failed or held-back MakeFolder
            // uses no transfer number. A retry comes through here again and repeats MakeFolder.
            if (made != CSyncOutcome::Done) return made;
            return Act.Download(Folder, Step, ++Count, Reason);
        }
        case CSyncAction::Download:
            return Act.Download(Folder, Step, ++Count, Reason);
        case CSyncAction::Upload:
            return Act.Upload(Folder, Step, ++Count, Reason);
        case CSyncAction::DeleteOnServer:
            return Act.DeleteOnServer(Folder, Step, Reason);
        case CSyncAction::DeleteLocal:
            return Act.DeleteLocal(Folder, Step, Reason);
    }
    return CSyncOutcome::Failed;
}
