// The rules by which a synchronisation plan is carried out, against
// actions that only record what they are asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CSyncRunner.h"
#include "support/ScanEntries.h"

namespace {

using A = CSyncAction;
using ScanEntries::File;
using ScanEntries::Folder;

// Records what the runner asks for; a step fails, fails once or is held
// back as its name says ("fail...", "flaky...", "moved...": changed since
// the scan, "deep...": a folder stands in the way, "refused...": the
// server's folder is read-only, "nodel...": the local deletion fails).
class RecordingActions : public CSyncActions {
public:
    CSyncOutcome Download(const CScanFolder& F, const CSyncStep& S, int Number,
                          CHoldReason& Hold) override {
        return Record("get", F, S, Number, Hold);
    }
    CSyncOutcome KeepServerCopy(const CScanFolder& F, const CSyncStep& S, int Number,
                                CHoldReason& Hold) override {
        Calls.push_back("copy " + F.Name + "\\" + S.File->Name + " #" + std::to_string(Number));
        if (S.File->Name.rfind("nocopy", 0) == 0) {
            Hold = CHoldReason::DiscFull;
            return CSyncOutcome::HeldBack;
        }
        return CSyncOutcome::Done;
    }
    CSyncOutcome MakeFolder(const CScanFolder& F, CHoldReason&) override {
        Calls.push_back("mkdir " + F.Name);
        return CSyncOutcome::Done;
    }
    CSyncOutcome Upload(const CScanFolder& F, const CSyncStep& S, int Number,
                        CHoldReason& Hold) override {
        return Record("put", F, S, Number, Hold);
    }
    CSyncOutcome DeleteOnServer(const CScanFolder& F, const CSyncStep& S,
                                CHoldReason& Hold) override {
        return Record("rm-server", F, S, 0, Hold);
    }
    CSyncOutcome DeleteLocal(const CScanFolder& F, const CSyncStep& S,
                             CHoldReason& Hold) override {
        if (S.File->Name.rfind("nodel", 0) == 0) {
            Calls.push_back("rm failed " + F.Name + "\\" + S.File->Name);
            return CSyncOutcome::DeleteFailed;
        }
        return Record("rm", F, S, 0, Hold);
    }
    void HeldBack(const CScanFolder& F, const CSyncStep& S, CHoldReason Hold) override {
        Calls.push_back("held " + F.Name + "\\" + S.File->Name + " " +
                        std::to_string(static_cast<int>(Hold)));
    }
    void Tick() override {}
    CSyncHeldBack WaitForTransfers() override {
        Calls.push_back("wait");
        return Transfers;
    }
    bool Connected() override { return true; }
    bool Terminating() override { return false; }
    bool Killed() override { return GaveUp; }

    CSyncOutcome Record(const std::string& What, const CScanFolder& F, const CSyncStep& S,
                        int Number, CHoldReason& Hold) {
        std::string call = What + " " + F.Name + "\\" + S.File->Name;
        if (Number > 0) call += " #" + std::to_string(Number);
        Calls.push_back(call);
        const std::string& name = S.File->Name;
        if (name.rfind("fail", 0) == 0) return CSyncOutcome::Failed;
        if (name.rfind("flaky", 0) == 0 && !Flaked) {
            Flaked = true;
            return CSyncOutcome::Failed;
        }
        if (name.rfind("moved", 0) == 0 || name.rfind("deep", 0) == 0 ||
            name.rfind("refused", 0) == 0) {
            Hold = name[0] == 'm'   ? CHoldReason::Changed
                   : name[0] == 'd' ? CHoldReason::FolderInTheWay
                                    : CHoldReason::ReadOnly;
            return CSyncOutcome::HeldBack;
        }
        return CSyncOutcome::Done;
    }
    std::vector<std::string> Calls;
    bool Flaked = false;
    bool GaveUp = false;  // a parallel transfer gave up for good
    CSyncHeldBack Transfers;
};

// What a progress display would be told.
class RecordingProgress : public CSyncProgress {
public:
    void Planned(std::size_t Steps) override { Calls.push_back("planned " + std::to_string(Steps)); }
    void Settled() override { ++Settles; }
    void Moved(long long) override {}
    std::vector<std::string> Calls;
    int Settles = 0;
};

std::string HeldLine(const std::string& Path, CHoldReason Reason) {
    return "held " + Path + " " + std::to_string(static_cast<int>(Reason));
}

std::vector<std::string> Paths(const std::vector<CSyncPath>& Held) {
    std::vector<std::string> paths;
    for (const CSyncPath& path : Held) paths.push_back(path.Folder + "\\" + path.Name);
    return paths;
}

CSyncFolderPlan PlanOf(const CScanFolder& Folder, A Action) {
    CSyncFolderPlan plan;
    plan.Folder = &Folder;
    for (const CScanFile& f : Folder.Files) {
        CSyncStep step;
        step.Action = Action;
        step.File = &f;
        plan.Steps.push_back(step);
    }
    return plan;
}

// Files f0 ... f<n-1>, all with time 1.
std::vector<CScanFile> ManyFiles(int n) {
    std::vector<CScanFile> many;
    for (int i = 0; i < n; ++i) many.push_back(File("f" + std::to_string(i), 1));
    return many;
}

TEST(SyncRunner, AFailureIsRetriedOnceASecondOneEndsTheRun) {
    const CScanFolder a = Folder("A", "", {File("flaky", 1), File("fail", 1), File("never", 1)});
    const CScanFolder b = Folder("B", "", {File("b", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Download)};
    plan.ClientToServer = {PlanOf(b, A::Upload)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_FALSE(runner.Run(plan));
    const std::vector<std::string> want = {"get A\\flaky #1", "get A\\flaky #2", "get A\\fail #3",
                                           "get A\\fail #4", "wait", "wait"};
    EXPECT_EQ(act.Calls, want);
    EXPECT_EQ(runner.NumberFilesSynced(), 4);  // a retried transfer counts twice
}

// A file held back, by the plan or just before it moves, gets its line and
// the pass goes on; only a change the next cycle must see keeps the
// baselines. So does a hold-back of a parallel transfer. The client copies a
// read-only server folder would not take, by the plan, the upload or a
// parallel transfer, are listed for the client's baseline.
TEST(SyncRunner, AFileHeldBackBlocksNothing) {
    const CScanFolder a = Folder("A", "", {File("ro", 1)});
    const CScanFolder b = Folder("B", "", {File("deep", 1), File("x", 1)});
    const CScanFolder c = Folder("C", "", {File("moved", 1), File("refused", 1), File("y", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::HeldBack), PlanOf(b, A::Download)};
    plan.ServerToClient[0].Steps[0].Hold = CHoldReason::ReadOnly;
    plan.ClientToServer = {PlanOf(c, A::Upload)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_TRUE(runner.Run(plan));
    const std::vector<std::string> want = {
        HeldLine("A\\ro", CHoldReason::ReadOnly), "get B\\deep #1",
        HeldLine("B\\deep", CHoldReason::FolderInTheWay), "get B\\x #2", "wait",
        "put C\\moved #3", HeldLine("C\\moved", CHoldReason::Changed), "put C\\refused #4",
        HeldLine("C\\refused", CHoldReason::ReadOnly), "put C\\y #5", "wait"};
    EXPECT_EQ(act.Calls, want);
    EXPECT_EQ(runner.HeldBack(), 4);
    EXPECT_TRUE(runner.KeepBaselines());
    EXPECT_EQ(Paths(runner.HeldReadOnly()), (std::vector<std::string>{"A\\ro", "C\\refused"}));

    RecordingActions renewing;
    CSyncPlan first = plan;
    first.ClientToServer.clear();
    CSyncRunner second(renewing);
    EXPECT_TRUE(second.Run(first));
    EXPECT_EQ(second.HeldBack(), 2);
    EXPECT_FALSE(second.KeepBaselines());

    RecordingActions slots;
    slots.Transfers = {2, 1, {{"D", "big"}}};
    CSyncRunner third(slots);
    EXPECT_TRUE(third.Run(first));
    EXPECT_EQ(third.HeldBack(), 6);  // two of its own, two per wait
    EXPECT_TRUE(third.KeepBaselines());
    EXPECT_EQ(Paths(third.HeldReadOnly()),
              (std::vector<std::string>{"A\\ro", "D\\big", "D\\big"}));
}

// A local deletion that fails is logged by the actions; the pass goes on
// and the run ends with false, so no baseline is renewed.
TEST(SyncRunner, AFailedLocalDeletionFailsTheRunNotThePass) {
    const CScanFolder a = Folder("A", "", {File("nodel", 1), File("gone", 1)});
    CSyncPlan plan;
    plan.ClientToServer = {PlanOf(a, A::DeleteLocal)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_FALSE(runner.Run(plan));
    EXPECT_EQ(act.Calls,
              (std::vector<std::string>{"wait", "rm failed A\\nodel", "rm A\\gone", "wait"}));
}

// The server's older copy is downloaded once, before the upload; an upload
// tried again makes no second copy, and a copy that cannot be made holds
// the file back (the next cycle must see both changes again).
TEST(SyncRunner, AConflictCopyComesFirstAndOnce) {
    const CScanFolder a = Folder("A", "", {File("flaky", 1), File("nocopy", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Upload)};
    for (CSyncStep& step : plan.ServerToClient[0].Steps)
        step.Conflict = std::make_shared<CSyncConflict>(
            CSyncConflict{CConflictName(step.File->Name, 1), true});
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_TRUE(runner.Run(plan));
    const std::vector<std::string> want = {
        "copy A\\flaky #1", "put A\\flaky #2", "put A\\flaky #3", "copy A\\nocopy #4",
        HeldLine("A\\nocopy", CHoldReason::NoConflictCopy), "wait", "wait"};
    EXPECT_EQ(act.Calls, want);
    EXPECT_TRUE(runner.KeepBaselines());
}

// Past the limit the loops stop at their next check; pass 2 still handles
// the first file of its first folder.
TEST(SyncRunner, TheLimitStopsBothPassesAfterAFoldersFirstFile) {
    const CScanFolder a = Folder("A", "", ManyFiles(300));
    const CScanFolder b = Folder("B", "", ManyFiles(300));
    const CScanFolder c = Folder("C", "", {File("c", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Download), PlanOf(b, A::Download)};
    plan.ClientToServer = {PlanOf(c, A::Upload), PlanOf(b, A::Upload)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_TRUE(runner.Run(plan));
    EXPECT_EQ(runner.NumberFilesSynced(), 251);
    EXPECT_EQ(act.Calls[249], "get A\\f249 #250");
    EXPECT_EQ(act.Calls[250], "wait");
    EXPECT_EQ(act.Calls[251], "put C\\c #251");
    EXPECT_EQ(act.Calls.size(), 253u);
}

TEST(SyncRunner, DeletionsDoNotCountAndMakeFolderComesFirst) {
    const CScanFolder a = Folder("A", "", {File("x", 1)});
    const CScanFolder b = Folder("B", "", {File("y", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::DownloadNew), PlanOf(b, A::DeleteOnServer)};
    plan.ClientToServer = {PlanOf(b, A::DeleteLocal)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_TRUE(runner.Run(plan));
    const std::vector<std::string> want = {"mkdir A", "get A\\x #1", "rm-server B\\y", "wait",
                                           "rm B\\y", "wait"};
    EXPECT_EQ(act.Calls, want);
    EXPECT_EQ(runner.NumberFilesSynced(), 1);
}

// A parallel transfer that failed, or one that gave up for good, fails the
// run (no baseline is renewed, --once reports it) but not the passes.
TEST(SyncRunner, AFailedParallelTransferFailsTheRunNotThePasses) {
    const CScanFolder a = Folder("A", "", {File("big", 1)});
    const CScanFolder b = Folder("B", "", {File("b", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Download)};
    plan.ClientToServer = {PlanOf(b, A::Upload)};
    const std::vector<std::string> all = {"get A\\big #1", "wait", "put B\\b #2", "wait"};

    RecordingActions failed;
    failed.Transfers.Failed = 1;
    CSyncRunner first(failed);
    EXPECT_FALSE(first.Run(plan));
    EXPECT_EQ(failed.Calls, all);
    EXPECT_EQ(first.HeldBack(), 0);

    RecordingActions gaveUp;
    gaveUp.GaveUp = true;
    CSyncRunner second(gaveUp);
    EXPECT_FALSE(second.Run(plan));

    RecordingActions fine;
    CSyncRunner third(fine);
    EXPECT_TRUE(third.Run(plan));
    EXPECT_EQ(fine.Calls, all);
}

// Moved counts the transfers that ended done, less those the parallel
// transfers held back or failed afterwards; deletions and hold-backs move
// nothing.
TEST(SyncRunner, MovedCountsTransfersThatEndedDone) {
    const CScanFolder a = Folder("A", "", {File("x", 1), File("flaky", 1), File("moved", 1)});
    const CScanFolder b = Folder("B", "", {File("y", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Download), PlanOf(b, A::DeleteOnServer)};
    plan.ClientToServer = {PlanOf(b, A::Upload)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_TRUE(runner.Run(plan));
    EXPECT_EQ(runner.Moved(), 3);  // x, flaky (the second time), y

    RecordingActions slots;
    slots.Transfers.Files = 1;  // once per pass
    CSyncRunner held(slots);
    EXPECT_TRUE(held.Run(plan));
    EXPECT_EQ(held.Moved(), 1);

    RecordingActions none;
    none.Transfers.Files = 2;
    CSyncRunner nothing(none);
    nothing.Run(plan);
    EXPECT_EQ(nothing.Moved(), 0);
}

// The progress display learns the plan's steps that do something, and
// every step settled; a run stopped at its limit settles fewer.
TEST(SyncRunner, ProgressCountsTheStepsThatDoSomething) {
    const CScanFolder a = Folder("A", "", ManyFiles(300));
    const CScanFolder b = Folder("B", "", {File("ro", 1), File("same", 1), File("gone", 1)});
    CSyncPlan small;
    small.ServerToClient = {PlanOf(b, A::HeldBack)};
    small.ServerToClient[0].Steps[1].Action = A::Nothing;
    small.ServerToClient[0].Steps[2].Action = A::DeleteOnServer;
    RecordingActions act;
    RecordingProgress progress;
    CSyncRunner runner(act, CSyncRunner::MaxFilesPerCycle, &progress);
    runner.Run(small);
    EXPECT_EQ(progress.Calls, (std::vector<std::string>{"planned 2"}));
    EXPECT_EQ(progress.Settles, 2);

    CSyncPlan large;
    large.ServerToClient = {PlanOf(a, A::Download)};
    RecordingActions limited;
    RecordingProgress counted;
    CSyncRunner stopped(limited, CSyncRunner::MaxFilesPerCycle, &counted);
    stopped.Run(large);
    EXPECT_EQ(counted.Calls, (std::vector<std::string>{"planned 300"}));
    EXPECT_EQ(counted.Settles, 250);
}

}  // namespace
