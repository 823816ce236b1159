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
#include "Common_Linux/FileTime.h"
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

// Entries of one file for the tables: a time, or none.
constexpr long long None = -1;       // not listed
constexpr long long NotLoaded = -2;  // the baseline could not be read

struct Entries {
    CScanFile C, S, Cb, Sb;
    CSyncFile File;
};

void Fill(CScanFile& Entry, long long Time, const CScanFile*& Into) {
    Entry = File("a", static_cast<std::uint64_t>(Time));
    Into = Time >= 0 ? &Entry : nullptr;
}

// The decision's inputs from four times; Entries holds what they point to.
const CSyncFile& Of(Entries& E, long long C, long long S, long long Cb, long long Sb, bool Write) {
    Fill(E.C, C, E.File.Client);
    Fill(E.S, S, E.File.Server);
    Fill(E.Cb, Cb, E.File.ClientBaseline.Entry);
    Fill(E.Sb, Sb, E.File.ServerBaseline.Entry);
    E.File.ClientBaseline.Loaded = Cb != NotLoaded;
    E.File.ServerBaseline.Loaded = Sb != NotLoaded;
    E.File.Write = Write;
    return E.File;
}

using H = CHoldReason;
using N = CSyncNote;

struct Row {
    const char* What;
    long long C, S, Cb, Sb;
    bool Write;
    A Action;
    H Hold = H::None;
    N Note = N::None;
    bool Conflict = false;
};

// A file the server lists: the client's entry, both baselines (a side
// changed when its baseline lacks the file or holds another time), the
// server folder's write access.
TEST(SyncDecisions, ServerFileTable) {
    const Row rows[] = {
        // Both sides list it.
        {"equal times, whatever the baselines", 100, 100, 5, 6, true, A::Nothing},
        {"only the client changed: its older copy wins", 50, 100, 40, 100, true, A::Upload},
        {"only the server changed: its older copy wins", 150, 100, 150, 90, true, A::Download},
        {"both changed: the later wins, the older is kept", 150, 100, 120, 90, true, A::Upload,
         H::None, N::None, true},
        {"both changed, the server later", 50, 100, 40, 90, true, A::Download, H::None, N::None,
         true},
        {"neither changed (a stale baseline): the later wins", 150, 100, 150, 100, true, A::Upload},
        {"client baseline lost: the client changed", 50, 100, NotLoaded, 100, true, A::Upload},
        {"server baseline lost: the server changed", 150, 100, 150, NotLoaded, true, A::Download},
        {"both baselines lost: the later wins, no copy", 50, 100, NotLoaded, NotLoaded, true,
         A::Download},
        {"both changed, the client's baseline lacks it: no copy", 150, 100, None, 90, true,
         A::Upload},
        {"both changed, the server's baseline lacks it: no copy", 50, 100, 40, None, true,
         A::Download},
        {"read-only, only the client changed: held back", 50, 100, 40, 100, false, A::HeldBack,
         H::ReadOnly},
        {"read-only, the server changed: downloaded", 150, 100, 150, 90, false, A::Download},
        {"read-only, both changed, the client later: held back, no copy", 150, 100, 120, 90,
         false, A::HeldBack, H::ReadOnly},
        {"read-only, both changed, the server later: downloaded, copy kept", 50, 100, 40, 90,
         false, A::Download, H::None, N::None, true},
        // Only the server lists it.
        {"deleted locally, unchanged on the server: deleted there", None, 100, 70, 100, true,
         A::DeleteOnServer},
        {"deleted locally, changed on the server: back", None, 100, 70, 90, true,
         A::DownloadNew, H::None, N::Restored},
        {"deleted locally, the server's baseline lacks it: back", None, 100, 70, None, true,
         A::DownloadNew, H::None, N::Restored},
        {"deleted locally, the server's baseline lost: back", None, 100, 70, NotLoaded, true,
         A::DownloadNew, H::None, N::Restored},
        {"deleted locally in a read-only folder: back at once", None, 100, 70, 100, false,
         A::DownloadNew, H::None, N::RestoredReadOnly},
        {"new on the server", None, 100, None, 100, true, A::DownloadNew},
        {"new on the server, read-only", None, 100, None, None, false, A::DownloadNew},
        {"no client baseline", None, 100, NotLoaded, 100, true, A::DownloadNew},
    };
    for (const Row& r : rows) {
        Entries e;
        const CSyncDecision d = DecideServerFile(Of(e, r.C, r.S, r.Cb, r.Sb, r.Write), true);
        EXPECT_EQ(d.Action, r.Action) << r.What;
        EXPECT_EQ(d.Hold, r.Hold) << r.What;
        EXPECT_EQ(d.Note, r.Note) << r.What;
        EXPECT_EQ(d.Conflict, r.Conflict) << r.What;
    }
    Entries e;
    EXPECT_FALSE(DecideServerFile(Of(e, 150, 100, 120, 90, true), false).Conflict)
        << "conflict copies switched off";
    Of(e, 50, 100, 40, 100, true);
    e.S.Valid = false;
    EXPECT_EQ(DecideServerFile(e.File, true).Hold, H::Unreadable);
}

// A file only the client lists (one both list is settled by pass 1).
TEST(SyncDecisions, ClientFileTable) {
    const Row rows[] = {
        {"on the server too", 100, 100, 100, 100, true, A::Nothing},
        {"deleted on the server, unchanged here: deleted", 100, None, 100, 80, true,
         A::DeleteLocal},
        {"deleted on the server, unchanged here, read-only", 100, None, 100, 80, false,
         A::DeleteLocal},
        {"deleted on the server, changed here: back", 150, None, 100, 80, true, A::Upload,
         H::None, N::Restored},
        {"deleted on the server, changed here, read-only: kept", 150, None, 100, 80, false,
         A::HeldBack, H::ReadOnly},
        {"deleted on the server, the client's baseline lacks it: back", 150, None, None, 80,
         true, A::Upload, H::None, N::Restored},
        {"deleted on the server, the client's baseline lost: back", 150, None, NotLoaded, 80,
         true, A::Upload, H::None, N::Restored},
        {"new on the client", 150, None, 150, None, true, A::Upload},
        {"new on the client, read-only", 150, None, None, None, false, A::HeldBack, H::ReadOnly},
        {"no server baseline", 150, None, 150, NotLoaded, true, A::Upload},
    };
    for (const Row& r : rows) {
        Entries e;
        const CSyncDecision d = DecideClientFile(Of(e, r.C, r.S, r.Cb, r.Sb, r.Write));
        EXPECT_EQ(d.Action, r.Action) << r.What;
        EXPECT_EQ(d.Hold, r.Hold) << r.What;
        EXPECT_EQ(d.Note, r.Note) << r.What;
    }
}

std::uint64_t Ticks(std::int64_t Seconds) {
    return FileTimes::ToTicks(FileTimes::FromUnixSeconds(Seconds));
}

TEST(ConflictName, StemStampAndExtension) {
    const std::uint64_t t = Ticks(1767323045);  // 2026-01-02 03:04:05 UTC
    const struct {
        const char* Name;
        const char* Want;
    } cases[] = {
        {"a.txt", "a (conflict 2026-01-02 030405).txt"},
        {".bashrc", ".bashrc (conflict 2026-01-02 030405)"},
        {".config.txt", ".config (conflict 2026-01-02 030405).txt"},
        {"noext", "noext (conflict 2026-01-02 030405)"},
        {"a.tar.gz", "a.tar (conflict 2026-01-02 030405).gz"},
        {"Grüße.odt", "Grüße (conflict 2026-01-02 030405).odt"},
    };
    for (const auto& c : cases) EXPECT_EQ(CConflictName(c.Name, t).Name(1), c.Want) << c.Name;
    CConflictName names("a.txt", t);
    EXPECT_EQ(names.Name(2), "a (conflict 2026-01-02 030405 2).txt");
    unsigned n = 0;
    EXPECT_TRUE(names.Names("a (conflict 2026-01-02 030405 17).txt", n));
    EXPECT_EQ(n, 17u);
    EXPECT_TRUE(names.Names("a (conflict 2026-01-02 030405).txt", n));
    EXPECT_EQ(n, 1u);
    for (const char* other : {"a (conflict 2026-01-02 030405 1).txt",
                              "a (conflict 2026-01-02 030405 02).txt",
                              "a (conflict 2026-01-02 030406).txt", "a.txt", "b (conflict 2026-01-02 030405).txt"})
        EXPECT_FALSE(names.Names(other, n)) << other;
    names.Take(1);
    names.Take(2);
    names.Take(4);
    EXPECT_EQ(names.FreeFrom(1), 3u);
    EXPECT_EQ(names.FreeFrom(4), 5u);
}

// The plan carries the copy with the older copy's time, and the numbers
// either scan already takes in the folder.
TEST(SyncDecisions, ConflictCopiesInThePlan) {
    const std::uint64_t older = Ticks(1767322800);
    const std::uint64_t newer = Ticks(1767326400);
    const std::uint64_t base = Ticks(1767000000);
    const std::string taken = CConflictName("a.txt", older).Name(1);
    const CScanListing client = Listing({Folder("A", "c", {File("a.txt", newer), File(taken, 1),
                                                           File("b.txt", older)})});
    const CScanListing server =
        Listing({Folder("A", "s", {File("a.txt", older), File("b.txt", newer),
                                   File(CConflictName("a.txt", older).Name(2), 1)})});
    const CScanListing baseline =
        Listing({Folder("A", "o", {File("a.txt", base), File("b.txt", base)})});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, &baseline, &baseline, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 1u);
    const CSyncStep& a = plan.ServerToClient[0].Steps[0];
    ASSERT_EQ(a.Action, A::Upload);
    ASSERT_TRUE(a.Conflict);
    EXPECT_TRUE(a.Conflict->ServerCopy);
    EXPECT_EQ(a.Conflict->Names.FreeFrom(1), 3u);
    EXPECT_EQ(a.Time, newer);
    const CSyncStep& b = plan.ServerToClient[0].Steps[1];
    ASSERT_EQ(b.Action, A::Download);
    ASSERT_TRUE(b.Conflict);
    EXPECT_FALSE(b.Conflict->ServerCopy);
    EXPECT_EQ(b.Conflict->Names.Name(1), CConflictName("b.txt", older).Name(1));
    EXPECT_EQ(b.ClientTime, older);

    const CSyncPlan off = DecideSync({client, server, &baseline, &baseline, filters, false});
    EXPECT_FALSE(off.ServerToClient[0].Steps[0].Conflict);
}

// A transfer whose way the receiving side's scan blocks is held back, and
// the pass goes on with the rest.
TEST(SyncDecisions, AFileWhereAFolderGoesOrTheReverseIsHeldBack) {
    const CScanListing client = Listing({Folder("RootFolder", "c", {File("X", 1), File("up", 1)}),
                                         Folder("Y", "c2", {File("inner", 1)})});
    const CScanListing server = Listing({Folder("RootFolder", "s", {File("Y", 1), File("ok", 1)}),
                                         Folder("X\\Z", "s2", {File("deep", 1)}),
                                         Folder("up", "s3", {File("below", 1)})});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 3u);
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, H::FolderInTheWay);  // Y: a client folder
    EXPECT_EQ(plan.ServerToClient[0].Steps[1].Action, A::DownloadNew);   // ok
    EXPECT_EQ(plan.ServerToClient[1].Steps[0].Hold, H::FileInTheWay);    // X\Z\deep: X a file
    ASSERT_EQ(plan.ClientToServer.size(), 2u);
    EXPECT_EQ(plan.ClientToServer[0].Steps[0].Hold, H::FolderInTheWay);  // X: a server folder
    EXPECT_EQ(plan.ClientToServer[0].Steps[1].Hold, H::FolderInTheWay);  // up
    EXPECT_EQ(plan.ClientToServer[1].Steps[0].Hold, H::FileInTheWay);    // Y\inner: Y a file
}

// A side that lists no file while its baseline lists some stops the cycle.
TEST(SyncDecisions, ASideThatLooksEmpty) {
    const CScanListing none = Listing({});
    const CScanListing some = Listing({Folder("A", "h", {File("a", 1), File("b", 1)})});
    const CSyncFilters filters;
    const struct {
        const char* What;
        const CScanListing& Client;
        const CScanListing& Server;
        const CScanListing* ClientBaseline;
        const CScanListing* ServerBaseline;
        CSyncSide Want;
    } cases[] = {
        {"the client empty", none, some, &some, &some, CSyncSide::Client},
        {"the server empty", some, none, &some, &some, CSyncSide::Server},
        {"both empty", none, none, &some, &some, CSyncSide::Client},
        {"no client baseline: the first cycle merges", none, some, nullptr, &some,
         CSyncSide::None},
        {"an empty baseline", none, some, &none, &some, CSyncSide::None},
        {"files on both sides", some, some, &some, &some, CSyncSide::None},
    };
    for (const auto& c : cases) {
        std::size_t files = 99;
        EXPECT_EQ(LooksEmpty({c.Client, c.Server, c.ClientBaseline, c.ServerBaseline, filters},
                             files),
                  c.Want)
            << c.What;
        EXPECT_EQ(files, c.Want == CSyncSide::None ? 0u : 2u) << c.What;
    }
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
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, CHoldReason::ReadOnly);
    EXPECT_EQ(plan.ClientToServer[0].Steps[0].Hold, CHoldReason::ReadOnly);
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
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, CHoldReason::UnsafeName);
    EXPECT_EQ(plan.ServerToClient[1].Steps[0].Hold, CHoldReason::UnsafeName);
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

// Records what the runner asks for; a step fails, fails once or is held
// back as its name says ("fail...", "flaky...", "moved...": changed since
// the scan, "deep...": a folder stands in the way, "nodel...": the local
// deletion fails).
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
    bool Killed() override { return false; }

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
        if (name.rfind("moved", 0) == 0 || name.rfind("deep", 0) == 0) {
            Hold = name[0] == 'm' ? CHoldReason::Changed : CHoldReason::FolderInTheWay;
            return CSyncOutcome::HeldBack;
        }
        return CSyncOutcome::Done;
    }
    std::vector<std::string> Calls;
    bool Flaked = false;
    CSyncHeldBack Transfers;
};

std::string HeldLine(const std::string& Path, CHoldReason Reason) {
    return "held " + Path + " " + std::to_string(static_cast<int>(Reason));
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
// baselines. So does a hold-back of a parallel transfer.
TEST(SyncRunner, AFileHeldBackBlocksNothing) {
    const CScanFolder a = Folder("A", "", {File("ro", 1)});
    const CScanFolder b = Folder("B", "", {File("deep", 1), File("x", 1)});
    const CScanFolder c = Folder("C", "", {File("moved", 1), File("y", 1)});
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
        "put C\\moved #3", HeldLine("C\\moved", CHoldReason::Changed), "put C\\y #4", "wait"};
    EXPECT_EQ(act.Calls, want);
    EXPECT_EQ(runner.HeldBack(), 3);
    EXPECT_TRUE(runner.KeepBaselines());

    RecordingActions renewing;
    CSyncPlan first = plan;
    first.ClientToServer.clear();
    CSyncRunner second(renewing);
    EXPECT_TRUE(second.Run(first));
    EXPECT_EQ(second.HeldBack(), 2);
    EXPECT_FALSE(second.KeepBaselines());

    RecordingActions slots;
    slots.Transfers = {2, 1};
    CSyncRunner third(slots);
    EXPECT_TRUE(third.Run(first));
    EXPECT_EQ(third.HeldBack(), 6);  // two of its own, two per wait
    EXPECT_TRUE(third.KeepBaselines());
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
