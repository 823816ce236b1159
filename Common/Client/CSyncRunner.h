// Carries out a synchronisation plan (CSyncDecisions) step by step through
// a CSyncActions, with the rules of a cycle:
// - every download and upload started counts towards NumberFilesSynced (a
//   retried one twice); deletions do not count;
// - a step that fails is tried once more; a second failure ends the pass
//   and the run with false; a refused name is not tried again;
// - a folder's first file is always handled; after every file the pass goes
//   on only while the last result is true, no more than MaxFilesPerCycle
//   transfers have started and neither termination nor a killed sync is
//   asked for; after every folder also only while the connection stands;
// - pass 2 runs only when pass 1 ended with true; after each pass the run
//   waits until the parallel transfers are done.
// Nothing here touches a file or a socket; the actions do.
#pragma once

#include "Common/Client/CSyncDecisions.h"

enum class CSyncOutcome { Done, Failed, Refused };

class CSyncActions {
public:
    virtual ~CSyncActions() = default;
    // Download: the server's copy replaces the local one (Step.Time, Step.Size).
    // Number is the transfer's running number in the cycle.
    virtual CSyncOutcome Download(const CScanFolder& Folder, const CSyncStep& Step, int Number) = 0;
    // The folder of a file new on the server, with every missing parent.
    virtual CSyncOutcome MakeFolder(const CScanFolder& Folder) = 0;
    virtual CSyncOutcome Upload(const CScanFolder& Folder, const CSyncStep& Step, int Number) = 0;
    virtual CSyncOutcome DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step) = 0;
    // Deletes the local file and then the folders it leaves empty.
    virtual CSyncOutcome DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step) = 0;
    // The lines of steps that change nothing: a read-only server folder, an
    // entry of the server's scan that could not be read.
    virtual void Report(const CScanFolder& Folder, const CSyncStep& Step) = 0;
    // Called after every file and folder; keeps the connection alive.
    virtual void Tick() = 0;
    // Waits until no parallel transfer is running.
    virtual void WaitForTransfers() = 0;
    virtual bool Connected() = 0;
    virtual bool Terminating() = 0;  // the client ends
    virtual bool Killed() = 0;       // a parallel transfer gave up for good
};

class CSyncRunner {
public:
    static constexpr int MaxFilesPerCycle = 249;

    // Limit: transfers a cycle may start (benchmarks lift it).
    explicit CSyncRunner(CSyncActions& Actions, int Limit = MaxFilesPerCycle)
        : Act(Actions), MaxFiles(Limit) {}

    // Both passes; true when every step succeeded.
    bool Run(const CSyncPlan& Plan);
    int NumberFilesSynced() const { return Count; }

private:
    bool RunPass(const std::vector<CSyncFolderPlan>& Pass, bool ServerToClient);
    bool Settle(const CScanFolder& Folder, const CSyncStep& Step);
    CSyncOutcome Execute(const CScanFolder& Folder, const CSyncStep& Step);
    bool MayGoOn(bool Result);

    CSyncActions& Act;
    int MaxFiles;
    int Count = 0;
};
