// Carries out a synchronisation plan (CSyncDecisions) step by step through
// a CSyncActions, with the rules of a cycle:
// - every download and upload started counts towards NumberFilesSynced (a
//   retried one twice, the download of a conflict copy too); deletions do
//   not count;
// - a step ends done, failed, held back or with a failed local deletion.
//   Failed is a reason that is not the file's own (the connection, the
//   server): the step is tried once more, and a second failure ends the
//   pass and the run with false. A file held back (a step of the plan, or
//   one the actions found just before acting) gets its Warning and the
//   pass goes on; the run counts it, notes whether it keeps the baselines
//   (CHoldReason) and lists the client copies a read-only server folder
//   would not take. A failed local deletion is logged by the
//   actions, the pass goes on, and the run ends with false. Every step
//   that ended done is listed (MovedFiles): the baselines take what the cycle
//   moved from the rescans, the rest from the scans it decided on;
// - a conflict copy of the server's older file is made before the upload
//   that replaces it, and only once: a failed upload is tried again without
//   a second copy; a copy that cannot be made holds the file back;
// - a folder's first file is always handled; after every file the pass goes
//   on only while the last step did not fail, no more than MaxFilesPerCycle
//   transfers have started and neither termination nor a killed sync is
//   asked for; after every folder also only while the connection stands;
// - pass 2 runs only when pass 1 ended without a failure; after each pass
//   the run waits until the parallel transfers are done and counts the
//   files they held back; a parallel transfer that failed, or one that gave
//   up for good (Killed), fails the run;
// - a progress observer, when given, learns how many steps the plan holds
//   and when each is settled.
// Nothing here touches a file or a socket; the actions do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncProgress.h"

enum class CSyncOutcome {
    Done,
    Failed,        // not the file's own fault: tried once more
    HeldBack,      // left for a later cycle; the Warning is written
    DeleteFailed,  // a local deletion failed; the line is written
};

// A file by its folder and name, as the scans write them.
struct CSyncPath {
    std::string Folder;
    std::string Name;
};

// A file a run moved (transferred, or deleted on either side), and the
// names of the conflict copy made beside it on the client, if one was.
struct CSyncMove {
    CSyncPath Path;
    std::shared_ptr<const CSyncConflict> Conflict;
};

// Files held back, how many of them keep the baselines, and the client
// copies among them that a read-only server folder would not take
// (CHoldReason::ReadOnly): never synchronised, so the client's baseline
// must not say they were. From the parallel transfers also the transfers
// that failed.
struct CSyncHeldBack {
    int Files = 0;
    int KeepingBaselines = 0;
    std::vector<CSyncPath> ReadOnly;
    int Failed = 0;
};

class CSyncActions {
public:
    virtual ~CSyncActions() = default;
    // Download: the server's copy replaces the local one (Step.Time,
    // Step.Size), or lands where the client has none; with Step.Conflict
    // (the client's copy is the older one) that copy is renamed first.
    // Number is the transfer's running number in the cycle. A held-back
    // outcome names its reason in Hold.
    virtual CSyncOutcome Download(const CScanFolder& Folder, const CSyncStep& Step, int Number,
                                  CHoldReason& Hold) = 0;
    // The server's older copy under its conflict name (Step.Conflict).
    virtual CSyncOutcome KeepServerCopy(const CScanFolder& Folder, const CSyncStep& Step,
                                        int Number, CHoldReason& Hold) = 0;
    // The folder of a file the client does not list, with every missing
    // parent.
    virtual CSyncOutcome MakeFolder(const CScanFolder& Folder, CHoldReason& Hold) = 0;
    virtual CSyncOutcome Upload(const CScanFolder& Folder, const CSyncStep& Step, int Number,
                                CHoldReason& Hold) = 0;
    virtual CSyncOutcome DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step,
                                        CHoldReason& Hold) = 0;
    // Deletes the local file and then the folders it leaves empty.
    virtual CSyncOutcome DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step,
                                     CHoldReason& Hold) = 0;
    // The Warning of a file held back.
    virtual void HeldBack(const CScanFolder& Folder, const CSyncStep& Step, CHoldReason Hold) = 0;
    // Called after every file and folder; keeps the connection alive.
    virtual void Tick() = 0;
    // Waits until no parallel transfer is running; what they held back.
    virtual CSyncHeldBack WaitForTransfers() = 0;
    virtual bool Connected() = 0;
    virtual bool Terminating() = 0;  // the client ends
    virtual bool Killed() = 0;       // a parallel transfer gave up for good
};

class CSyncRunner {
public:
    static constexpr int MaxFilesPerCycle = 249;

    // Limit: transfers a cycle may start (benchmarks lift it). Progress:
    // told of the plan's size and of every settled step; may be null.
    explicit CSyncRunner(CSyncActions& Actions, int Limit = MaxFilesPerCycle,
                         CSyncProgress* Progress = nullptr)
        : Act(Actions), MaxFiles(Limit), Progress(Progress) {}

    // Both passes; true when no step failed.
    bool Run(const CSyncPlan& Plan);
    int NumberFilesSynced() const { return Count; }
    // Files the run moved: transfers that ended done, less those the
    // parallel transfers later held back or failed.
    int Moved() const { return Completed > 0 ? Completed : 0; }
    // Files held back, by the plan, the actions or the parallel transfers.
    int HeldBack() const { return Held.Files; }
    // A file was held back for a reason that asks the next cycle to see
    // both sides' changes: the previous baselines must stay.
    bool KeepBaselines() const { return Held.KeepingBaselines > 0; }
    // The client copies held back for a read-only server folder.
    const std::vector<CSyncPath>& HeldReadOnly() const { return Held.ReadOnly; }
    // The files whose step ended done (a transfer a slot took counts).
    const std::vector<CSyncMove>& MovedFiles() const { return Moves; }

private:
    bool RunPass(const std::vector<CSyncFolderPlan>& Pass, bool ServerToClient);
    bool Settle(const CScanFolder& Folder, const CSyncStep& Step);
    CSyncOutcome Twice(const CScanFolder& Folder, const CSyncStep& Step, bool Copy,
                       CHoldReason& Hold);
    CSyncOutcome Execute(const CScanFolder& Folder, const CSyncStep& Step, CHoldReason& Hold);
    void Hold(const CScanFolder& Folder, const CSyncStep& Step, CHoldReason Reason);
    void Collect(const CSyncHeldBack& Transfers);
    bool MayGoOn(bool Result);

    CSyncActions& Act;
    int MaxFiles;
    CSyncProgress* Progress;
    int Count = 0;
    int Completed = 0;
    bool LocalFailure = false;
    bool TransferFailure = false;
    CSyncHeldBack Held;
    std::vector<CSyncMove> Moves;
};
