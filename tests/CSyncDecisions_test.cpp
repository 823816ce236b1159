// The decisions of a synchronisation without a socket: the two tables, the
// lookups and their cursors, reading an untrusted server scan, and the
// rules by which a plan is carried out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Client/CScanIndex.h"
#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncRunner.h"
#include "support/TempDir.h"

namespace {

using A = CSyncAction;

CScanFile File(const std::string& Name, std::uint64_t Time, bool Valid = true) {
    CScanFile f;
    f.Name = Name;
    f.Time = Time;
    f.Valid = Valid;
    return f;
}

CScanFolder Folder(const std::string& Name, const std::string& Hash,
                   std::vector<CScanFile> Files, bool Write = true) {
    CScanFolder f;
    f.Name = Name;
    f.Hash = Hash;
    f.Write = Write;
    f.Files = std::move(Files);
    return f;
}

CScanListing Listing(std::vector<CScanFolder> Folders, const std::string& Total = "t") {
    CScanListing l;
    l.Folders() = std::move(Folders);
    (void)Total;
    return l;
}

// The server file table, row by row as the decisions are described: the
// client's copy, its baseline, the times, the folder's write access.
TEST(SyncDecisions, ServerFileTable) {
    const CScanFile server = File("a", 100);
    const CScanFile older = File("a", 50);
    const CScanFile same = File("a", 100);
    const CScanFile newer = File("a", 150);
    struct Case {
        const char* What;
        const CScanFile* Client;
        bool BaselineLoaded;
        const CScanFile* Baseline;
        bool Write;
        A Want;
    } cases[] = {
        {"equal times", &same, true, &same, true, A::Nothing},
        {"equal times, no baseline", &same, false, nullptr, false, A::Nothing},
        {"server newer", &older, true, nullptr, true, A::Download},
        {"server newer, read-only", &older, true, &older, false, A::Download},
        {"client newer", &newer, true, &same, true, A::Upload},
        {"client newer, read-only", &newer, false, nullptr, false, A::NoWriteAccess},
        {"deleted locally", nullptr, true, &same, true, A::DeleteOnServer},
        {"deleted locally, read-only", nullptr, true, &same, false, A::Nothing},
        {"new on the server", nullptr, true, nullptr, true, A::DownloadNew},
        {"new on the server, read-only", nullptr, true, nullptr, false, A::DownloadNew},
        {"no baseline", nullptr, false, nullptr, true, A::DownloadNew},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideServerFile(server, c.Client, c.BaselineLoaded, c.Baseline, c.Write), c.Want)
            << c.What;
    EXPECT_EQ(DecideServerFile(File("a", 1, false), &older, true, nullptr, true), A::Unreadable);
}

TEST(SyncDecisions, ClientFileTable) {
    const CScanFile f = File("a", 100);
    struct Case {
        const char* What;
        const CScanFile* Server;
        bool BaselineLoaded;
        const CScanFile* Baseline;
        bool Write;
        A Want;
    } cases[] = {
        {"on the server", &f, true, &f, true, A::Nothing},
        {"deleted on the server", nullptr, true, &f, true, A::DeleteLocal},
        {"deleted on the server, read-only", nullptr, true, &f, false, A::DeleteLocal},
        {"new on the client", nullptr, true, nullptr, true, A::Upload},
        {"new on the client, read-only", nullptr, true, nullptr, false, A::NoWriteAccess},
        {"no baseline", nullptr, false, nullptr, true, A::Upload},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideClientFile(c.Server, c.BaselineLoaded, c.Baseline, c.Write), c.Want)
            << c.What;
}

TEST(SyncDecisions, FolderFilterComparesWholeComponents) {
    CSyncFilters filters;
    filters.Folders = {"cache", ""};
    filters.Files = {".tmp"};
    EXPECT_TRUE(filters.FolderFiltered("cache"));
    EXPECT_TRUE(filters.FolderFiltered("cache\\x"));
    EXPECT_TRUE(filters.FolderFiltered("a\\cache"));
    EXPECT_FALSE(filters.FolderFiltered("mycache"));
    EXPECT_FALSE(filters.FolderFiltered("cachex\\y"));
    EXPECT_FALSE(filters.FolderFiltered("RootFolder"));
    EXPECT_TRUE(filters.FileFiltered("a.tmp.bak"));
    EXPECT_FALSE(filters.FileFiltered("a.txt"));
}

// First-match answers of the lookups, also with repeated names, and the
// cursor that stays behind a hit and runs to the end on a miss.
TEST(ScanIndex, FirstMatchAndCursor) {
    const CScanListing scan = Listing({
        Folder("A", "h1", {File("x", 1), File("x", 2)}),
        Folder("B", "h2", {File("y", 3)}),
        Folder("A", "h3", {File("z", 4), File("x", 5)}),
        Folder("C", "h4", {File("w", 6)}),
    });
    const CScanIndex index(scan);
    ASSERT_NE(index.FindFile("A", "x"), nullptr);
    EXPECT_EQ(index.FindFile("A", "x")->Time, 1u);
    EXPECT_EQ(index.FindFile("A", "z")->Time, 4u);  // found in the second folder A
    EXPECT_EQ(index.FindFile("B", "x"), nullptr);
    EXPECT_EQ(index.FirstFolder("A")->Hash, "h1");

    std::size_t cursor = 0;
    EXPECT_EQ(index.FindFolderFrom(cursor, "B")->Hash, "h2");
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "A")->Hash, "h3");  // the one behind the cursor
    EXPECT_EQ(cursor, 3u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "B"), nullptr);  // behind it now: a miss
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "C"), nullptr);  // every later search misses
}

// A folder is skipped when its hash equals the other side's; a miss of the
// cursor makes the rest of the pass compare file by file.
TEST(SyncDecisions, FolderHashesSkipFoldersAlongTheCursor) {
    const CScanListing client = Listing({Folder("B", "hb", {File("b", 1)}),
                                         Folder("A", "ha", {File("a", 1)}),
                                         Folder("C", "hc", {File("c", 1)})});
    const CScanListing server = Listing({Folder("A", "ha", {File("a", 1)}),
                                         Folder("B", "hb", {File("b", 1)}),
                                         Folder("C", "hc", {File("c", 1)})});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    // Pass 1: A is found (cursor behind client's A), B is then missed, and
    // so is C: both compared file by file, changing nothing.
    ASSERT_EQ(plan.ServerToClient.size(), 2u);
    EXPECT_EQ(plan.ServerToClient[0].Folder->Name, "B");
    EXPECT_EQ(plan.ServerToClient[1].Folder->Name, "C");
    for (const auto& folder : plan.ServerToClient)
        for (const auto& step : folder.Steps) EXPECT_EQ(step.Action, A::Nothing);
    ASSERT_EQ(plan.ClientToServer.size(), 2u);
    EXPECT_EQ(plan.ClientToServer[0].Folder->Name, "A");
}

TEST(SyncDecisions, MissingHashesNeverCountAsEqual) {
    const CScanListing client = Listing({Folder("A", "", {File("a", 1)})});
    const CScanListing server = Listing({Folder("A", "", {File("a", 2)})});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 1u);
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Action, A::Download);
}

TEST(SyncDecisions, WriteAccessComesFromTheServersFirstFolderOfThatName) {
    const CScanListing client = Listing({Folder("R", "c", {File("new", 5), File("old", 9)})});
    const CScanListing server = Listing({Folder("R", "s", {File("old", 1)}, false)});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Action, A::NoWriteAccess);
    EXPECT_EQ(plan.ClientToServer[0].Steps[0].Action, A::NoWriteAccess);
    EXPECT_EQ(plan.ClientToServer[0].Steps[1].Action, A::Nothing);
}

TEST(SyncDecisions, UnsafeServerNamesAreRefusedFiltersSkipped) {
    const CScanListing client = Listing({});
    const CScanListing server = Listing({Folder("..\\etc", "1", {File("passwd", 5)}),
                                         Folder("A", "2", {File("..", 5), File("x.tmp", 5)}),
                                         Folder("cache\\sub", "3", {File("c", 5)})});
    CSyncFilters filters;
    filters.Folders = {"cache"};
    filters.Files = {".tmp"};
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 2u);
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Action, A::Refused);
    EXPECT_EQ(plan.ServerToClient[1].Steps[0].Action, A::Refused);
    EXPECT_EQ(plan.ServerToClient[1].Steps[1].Action, A::Nothing);
}

// --- Reading the server's scan ----------------------------------------

std::string ScanFile(const std::string& Files, const std::string& Extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/>"
           "<Folder1><Foldername>A</Foldername>" + Files + "<FolderHash>h</FolderHash>" + Extra +
           "</Folder1><Folder2><Foldername>B</Foldername><File1><Filename>b</Filename>"
           "<TimeLow>1</TimeLow><TimeHigh>0</TimeHigh><Size>1</Size></File1></Folder2>"
           "<TotalHash>t</TotalHash></Scanresult>\n";
}

std::string Entry(const std::string& Name, const std::string& Low, const std::string& High,
                  const std::string& Size) {
    std::string e = "<File1><Filename>" + Name + "</Filename>";
    if (!Low.empty()) e += "<TimeLow>" + Low + "</TimeLow>";
    if (!High.empty()) e += "<TimeHigh>" + High + "</TimeHigh>";
    if (!Size.empty()) e += "<Size>" + Size + "</Size>";
    return e + "</File1>";
}

TEST(ScanListing, UntrustedEntriesAreMarkedNeverGuessed) {
    struct Case {
        const char* What;
        std::string Entry;
        std::size_t Files;  // entries listed in folder A
        bool Valid;
        std::uint64_t Time;
        long long Size;
    } cases[] = {
        {"plain", Entry("a", "5", "1", "7"), 1, true, (1ULL << 32) + 5, 7},
        {"times cut to 32 bits", Entry("a", "4294967301", "0", "7"), 1, true, 5, 7},
        {"time not a number", Entry("a", "5x", "1", "7"), 1, false, 0, 0},
        {"negative time", Entry("a", "-5", "1", "7"), 1, false, 0, 0},
        {"size not a number", Entry("a", "5", "1", "seven"), 1, false, 0, 0},
        {"size missing", Entry("a", "5", "1", ""), 1, false, 0, 0},
        {"huge size", Entry("a", "5", "1", "99999999999999999999"), 1, false, 0, 0},
        {"time missing ends the list", Entry("a", "", "1", "7"), 0, true, 0, 0},
        {"name not UTF-8", Entry("a\xff", "5", "1", "7"), 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.WriteFile("s.xml", ScanFile(c.Entry));
        CScanListing scan;
        ASSERT_TRUE(scan.Load(CString::FromUtf8(dir.Path() + "/s.xml"), true)) << c.What;
        ASSERT_EQ(scan.Folders().size(), 2u) << c.What;
        ASSERT_EQ(scan.Folders()[0].Files.size(), c.Files) << c.What;
        if (c.Files == 0) continue;
        const CScanFile& f = scan.Folders()[0].Files[0];
        EXPECT_EQ(f.Valid, c.Valid) << c.What;
        EXPECT_EQ(scan.Faults().size(), c.Valid ? 0u : 1u) << c.What;
        if (!c.Valid) continue;
        EXPECT_EQ(f.Time, c.Time) << c.What;
        EXPECT_EQ(f.Size, c.Size) << c.What;
    }
}

TEST(ScanListing, FilesThatAreNoScanDoNotLoad) {
    TempDir dir;
    dir.WriteFile("a.xml", "not xml at all");
    dir.WriteFile("b.xml", "<?xml version=\"1.0\"?><Other/>");
    dir.WriteFile("c.xml", ScanFile("", "<FolderWrite>false</FolderWrite>"));
    CScanListing scan;
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/a.xml"), true));
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/b.xml"), true));
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/missing.xml"), true));
    ASSERT_TRUE(scan.Load(CString::FromUtf8(dir.Path() + "/c.xml"), true));
    EXPECT_FALSE(scan.Folders()[0].Write);
    EXPECT_TRUE(scan.Folders()[1].Write);
    EXPECT_EQ(scan.TotalHash(), "t");
}

// --- Carrying out a plan ------------------------------------------------

// Records what the runner asks for; downloads fail as told.
class RecordingActions : public CSyncActions {
public:
    CSyncOutcome Download(const CScanFolder& F, const CSyncStep& S, int Number) override {
        Calls.push_back("get " + F.Name + "\\" + S.File->Name + " #" + std::to_string(Number));
        return Outcome(S);
    }
    CSyncOutcome MakeFolder(const CScanFolder& F) override {
        Calls.push_back("mkdir " + F.Name);
        return CSyncOutcome::Done;
    }
    CSyncOutcome Upload(const CScanFolder& F, const CSyncStep& S, int Number) override {
        Calls.push_back("put " + F.Name + "\\" + S.File->Name + " #" + std::to_string(Number));
        return Outcome(S);
    }
    CSyncOutcome DeleteOnServer(const CScanFolder& F, const CSyncStep& S) override {
        Calls.push_back("rm-server " + F.Name + "\\" + S.File->Name);
        return Outcome(S);
    }
    CSyncOutcome DeleteLocal(const CScanFolder& F, const CSyncStep& S) override {
        Calls.push_back("rm " + F.Name + "\\" + S.File->Name);
        return Outcome(S);
    }
    void Report(const CScanFolder& F, const CSyncStep& S) override {
        Calls.push_back("report " + F.Name + "\\" + S.File->Name);
    }
    void Tick() override {}
    void WaitForTransfers() override { Calls.push_back("wait"); }
    bool Connected() override { return true; }
    bool Terminating() override { return false; }
    bool Killed() override { return false; }

    CSyncOutcome Outcome(const CSyncStep& S) {
        if (S.File->Name.rfind("fail", 0) == 0) return CSyncOutcome::Failed;
        if (S.File->Name.rfind("flaky", 0) == 0 && !Flaked) {
            Flaked = true;
            return CSyncOutcome::Failed;
        }
        return CSyncOutcome::Done;
    }
    std::vector<std::string> Calls;
    bool Flaked = false;
};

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

TEST(SyncRunner, ARefusalIsNotTriedAgain) {
    const CScanFolder a = Folder("A", "", {File("..", 1), File("x", 1)});
    CSyncPlan plan;
    plan.ServerToClient = {PlanOf(a, A::Refused)};
    RecordingActions act;
    CSyncRunner runner(act);
    EXPECT_FALSE(runner.Run(plan));
    EXPECT_EQ(act.Calls, (std::vector<std::string>{"report A\\..", "wait", "wait"}));
}

// Past the limit the loops stop at their next check; pass 2 still handles
// the first file of its first folder.
TEST(SyncRunner, TheLimitStopsBothPassesAfterAFoldersFirstFile) {
    std::vector<CScanFile> many;
    for (int i = 0; i < 300; ++i) many.push_back(File("f" + std::to_string(i), 1));
    const CScanFolder a = Folder("A", "", many);
    const CScanFolder b = Folder("B", "", many);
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

}  // namespace
