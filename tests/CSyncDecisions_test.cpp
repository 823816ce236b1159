// The decisions of a synchronisation without a socket: the two tables,
// conflict names, folder hashes and filters, what blocks a file's way, a
// side that looks empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common_Linux/FileTime.h"
#include "support/ScanEntries.h"

namespace {

using A = CSyncAction;
using ScanEntries::File;
using ScanEntries::Folder;
using ScanEntries::Listing;

// Entries of one file for the tables: a time, or none.
constexpr long long None = -1;       // not listed
// Negative like None, so Fill leaves the entry pointer null for both. Only the Loaded flag set in
// Of tells a lost baseline from one that was read and lacks the file.
constexpr long long NotLoaded = -2;  // the baseline could not be read

// Owns the four entries that File points to. It has to outlive every use of File, and a copy made
// after Of has run would still point into the original.
struct Entries {
    CScanFile C, S, Cb, Sb;
    CSyncFile File;
};

// A time of 0 counts as listed; only negative times give a null pointer. The entry is filled in
// either case, but the huge value a negative time turns into is not reachable through File.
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
    // Every value except NotLoaded counts as a baseline that was read, so None here means the file
    // was absent at that time. C and S have no such flag: a negative time there just means not
    // listed.
    E.File.ClientBaseline.Loaded = Cb != NotLoaded;
    E.File.ServerBaseline.Loaded = Sb != NotLoaded;
    E.File.Write = Write;
    return E.File;
}

using H = CHoldReason;
using N = CSyncNote;

// The four times stand in the order client, server, client baseline, server baseline. The defaults
// at the end mean that a short row still expects no hold, no note and no conflict copy.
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
    // A side changed when its time differs from its baseline, in either direction. With 50, 100,
    // 40, 100 only the client changed, so its file is uploaded although it is older. With 150,
    // 100, 120, 90 both changed, so the later client file wins and the older one is kept as a
    // conflict copy. A lost baseline counts as a change, but a conflict copy needs both baselines
    // to hold the file.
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
    // These are the times of the row above that does ask for a conflict copy; only the second
    // argument differs.
    Entries e;
    EXPECT_FALSE(DecideServerFile(Of(e, 150, 100, 120, 90, true), false).Conflict)
        << "conflict copies switched off";
    Of(e, 50, 100, 40, 100, true);
    // Must come after Of, because Fill replaces the whole entry. File.Server still points to e.S,
    // so the decision sees the flag, and what would have been an upload is held back.
    e.S.Valid = false;
    EXPECT_EQ(DecideServerFile(e.File, true).Hold, H::Unreadable);
}

// A file only the client lists (one both list is settled by pass 1).
TEST(SyncDecisions, ClientFileTable) {
    // The server baseline tells a deletion from a new file. With 100, None, 100, 80 the server
    // once had the file and the client hasn't touched it, so it is deleted locally. With 150,
    // None, 100, 80 the client changed it since, so it goes back up. Missing write access blocks
    // the upload but not the local deletion.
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
    // Conflict is not compared here, since no row has two differing versions of the file.
    for (const Row& r : rows) {
        Entries e;
        const CSyncDecision d = DecideClientFile(Of(e, r.C, r.S, r.Cb, r.Sb, r.Write));
        EXPECT_EQ(d.Action, r.Action) << r.What;
        EXPECT_EQ(d.Hold, r.Hold) << r.What;
        EXPECT_EQ(d.Note, r.Note) << r.What;
    }
}

// Converts Unix seconds to the tick unit of the file times, so that a test can use one value both
// for an entry and for the stamp in a conflict name.
std::uint64_t Ticks(std::int64_t Seconds) {
    return FileTimes::ToTicks(FileTimes::FromUnixSeconds(Seconds));
}

TEST(ConflictName, StemStampAndExtension) {
    const std::uint64_t t = Ticks(1767323045);  // 2026-01-02 03:04:05 UTC
    // The stamp goes before the last dot, so a.tar.gz keeps only .gz behind it. A dot at the very
    // start opens no extension: .bashrc gets its stamp at the end, while .config.txt is split at
    // its second dot.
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
    // Names is the reverse of Name: it recognises a copy of this file at this time and hands back
    // its number. A name without a number is copy 1.
    EXPECT_TRUE(names.Names("a (conflict 2026-01-02 030405 17).txt", n));
    EXPECT_EQ(n, 17u);
    EXPECT_TRUE(names.Names("a (conflict 2026-01-02 030405).txt", n));
    EXPECT_EQ(n, 1u);
    // Only spellings that Name itself would produce are recognised. Copy 1 is written without its
    // number, numbers have no leading zero, and both the time and the stem have to match.
    for (const char* other : {"a (conflict 2026-01-02 030405 1).txt",
                              "a (conflict 2026-01-02 030405 02).txt",
                              "a (conflict 2026-01-02 030406).txt", "a.txt", "b (conflict 2026-01-02 030405).txt"})
        EXPECT_FALSE(names.Names(other, n)) << other;
    // Numbers 1, 2 and 4 are now in use. FreeFrom returns the first unused number at or after its
    // argument, so it gives the gap at 3 when asked from 1, and 5 when asked from 4.
    names.Take(1);
    names.Take(2);
    names.Take(4);
    EXPECT_EQ(names.FreeFrom(1), 3u);
    EXPECT_EQ(names.FreeFrom(4), 5u);
}

// The plan carries the copy with the older copy's time, and the numbers
// either scan already takes in the folder.
TEST(SyncDecisions, ConflictCopiesInThePlan) {
    // newer is one hour after older, and base lies before both. Each file thus differs from the
    // baseline on both sides, which makes both of them conflicts.
    const std::uint64_t older = Ticks(1767322800);
    const std::uint64_t newer = Ticks(1767326400);
    const std::uint64_t base = Ticks(1767000000);
    const std::string taken = CConflictName("a.txt", older).Name(1);
    // The client already holds copy 1 of a.txt and the server below holds copy 2, so the next free
    // number is 3 only if both scans are counted. The folder hashes c and s differ, as equal ones
    // would let the folder be skipped.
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
    // The steps keep the order of the server's listing: a.txt first, then b.txt.
    const CSyncStep& a = plan.ServerToClient[0].Steps[0];
    ASSERT_EQ(a.Action, A::Upload);
    ASSERT_TRUE(a.Conflict);
    // The copy is made of the losing version. For a.txt the client's file wins, so the server's is
    // kept; for b.txt it is the other way round, and the name carries the older client time.
    EXPECT_TRUE(a.Conflict->ServerCopy);
    EXPECT_EQ(a.Conflict->Names.FreeFrom(1), 3u);
    EXPECT_EQ(a.Time, newer);
    const CSyncStep& b = plan.ServerToClient[0].Steps[1];
    ASSERT_EQ(b.Action, A::Download);
    ASSERT_TRUE(b.Conflict);
    EXPECT_FALSE(b.Conflict->ServerCopy);
    EXPECT_EQ(b.Conflict->Names.Name(1), CConflictName("b.txt", older).Name(1));
    EXPECT_EQ(b.ClientTime, older);

    // The last member switches conflict copies off. The plan above leaves it out and gets copies,
    // so they are on by default.
    const CSyncPlan off = DecideSync({client, server, &baseline, &baseline, filters, false});
    EXPECT_FALSE(off.ServerToClient[0].Steps[0].Conflict);
}

// A transfer whose way the receiving side's scan blocks is held back, and
// the pass goes on with the rest.
TEST(SyncDecisions, AFileWhereAFolderGoesOrTheReverseIsHeldBack) {
    // The same names are used for different things on the two sides: X and up are files here but
    // folders on the server, while Y is a folder here and a file there.
    const CScanListing client = Listing({Folder("RootFolder", "c", {File("X", 1), File("up", 1)}),
                                         Folder("Y", "c2", {File("inner", 1)})});
    const CScanListing server = Listing({Folder("RootFolder", "s", {File("Y", 1), File("ok", 1)}),
                                         Folder("X\\Z", "s2", {File("deep", 1)}),
                                         Folder("up", "s3", {File("below", 1)})});
    const CSyncFilters filters;
    // Without baselines nothing can be taken for a deletion, so files that only one side lists are
    // treated as new unless something blocks their way.
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 3u);
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, H::FolderInTheWay);  // Y: a client folder
    EXPECT_EQ(plan.ServerToClient[0].Steps[1].Action, A::DownloadNew);   // ok
    EXPECT_EQ(plan.ServerToClient[1].Steps[0].Hold, H::FileInTheWay);    // X\Z\deep: X a file
    ASSERT_EQ(plan.ClientToServer.size(), 2u);
    // The server lists X\Z but no folder X of its own. The parent part of a listed path has to
    // count as a folder too, or the client's file X would be sent to where a folder is.
    EXPECT_EQ(plan.ClientToServer[0].Steps[0].Hold, H::FolderInTheWay);  // X: a server folder
    EXPECT_EQ(plan.ClientToServer[0].Steps[1].Hold, H::FolderInTheWay);  // up
    EXPECT_EQ(plan.ClientToServer[1].Steps[0].Hold, H::FileInTheWay);    // Y\inner: Y a file
}

// A side that lists no file while its baseline lists some stops the cycle.
TEST(SyncDecisions, ASideThatLooksEmpty) {
    const CScanListing none = Listing({});
    const CScanListing some = Listing({Folder("A", "h", {File("a", 1), File("b", 1)})});
    const CSyncFilters filters;
    // The client is looked at first, so it is the side reported when both are empty. A null
    // baseline and one that lists no file both give None, because there is nothing to show that
    // files have vanished.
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
        // The start value 99 shows that the count is written in every case, also when no side
        // looks empty. The expected 2 is the number of files in the baseline, a and b.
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
    // A filter has to equal one whole part of the path, at whatever depth. So a\cache is filtered,
    // but mycache and cachex\y, which merely contain the word, are not.
    EXPECT_TRUE(filters.FolderFiltered("cache"));
    EXPECT_TRUE(filters.FolderFiltered("cache\\x"));
    EXPECT_TRUE(filters.FolderFiltered("a\\cache"));
    EXPECT_FALSE(filters.FolderFiltered("mycache"));
    EXPECT_FALSE(filters.FolderFiltered("cachex\\y"));
    EXPECT_FALSE(filters.FolderFiltered("RootFolder"));
    // File filters work differently from folder filters: the text may stand anywhere in the name,
    // so .tmp also catches a.tmp.bak.
    EXPECT_TRUE(filters.FileFiltered("a.tmp.bak"));
    EXPECT_FALSE(filters.FileFiltered("a.txt"));
}

// A folder is skipped when its hash equals the other side's; a miss of the
// cursor makes the rest of the pass compare file by file.
TEST(SyncDecisions, FolderHashesSkipFoldersAlongTheCursor) {
    // Both sides hold the same three folders with equal hashes and differ only in order. Whatever
    // ends up in the plan is therefore there because of the cursor, not because of a change.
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
    // Pass 2 goes through the client's order B, A, C. B is found as the server's second folder and
    // skipped; A then lies behind the cursor and is missed, so A and C are both compared file by
    // file.
    ASSERT_EQ(plan.ClientToServer.size(), 2u);
    EXPECT_EQ(plan.ClientToServer[0].Folder->Name, "A");
}

TEST(SyncDecisions, MissingHashesNeverCountAsEqual) {
    const CScanListing client = Listing({Folder("A", "", {File("a", 1)})});
    // The file times differ, 1 against 2. If two missing hashes were taken as equal, the folder
    // would be skipped and the later server file would not be fetched.
    const CScanListing server = Listing({Folder("A", "", {File("a", 2)})});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    ASSERT_EQ(plan.ServerToClient.size(), 1u);
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Action, A::Download);
}

TEST(SyncDecisions, WriteAccessComesFromTheServersFirstFolderOfThatName) {
    const CScanListing client = Listing({Folder("R", "c", {File("new", 5), File("old", 9)})});
    // The last argument of Folder takes away write access on the server.
    const CScanListing server = Listing({Folder("R", "s", {File("old", 1)}, false)});
    const CSyncFilters filters;
    const CSyncPlan plan = DecideSync({client, server, nullptr, nullptr, filters});
    // For old the client's time 9 is later than the server's 1, and without baselines the later
    // one wins. That would be an upload, which the read-only folder holds back.
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, CHoldReason::ReadOnly);
    // new exists only on the client and would also be an upload. The client's own folder is
    // writable, so the hold has to come from the server's entry for R.
    EXPECT_EQ(plan.ClientToServer[0].Steps[0].Hold, CHoldReason::ReadOnly);
    // old is on both sides and was settled in the first pass, so the second pass must not decide
    // it again.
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
    // The filtered folder cache\sub leaves no entry in the plan at all, whereas the filtered file
    // x.tmp still gets a step, with Nothing as its action.
    ASSERT_EQ(plan.ServerToClient.size(), 2u);
    // passwd is refused because of its folder's path, which leads out of the root. In folder A it
    // is the file name itself that is refused, and the other file there is still decided on its
    // own.
    EXPECT_EQ(plan.ServerToClient[0].Steps[0].Hold, CHoldReason::UnsafeName);
    EXPECT_EQ(plan.ServerToClient[1].Steps[0].Hold, CHoldReason::UnsafeName);
    EXPECT_EQ(plan.ServerToClient[1].Steps[1].Action, A::Nothing);
}

}  // namespace
