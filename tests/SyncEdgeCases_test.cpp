// The edge cases of the synchronisation decisions, each one cycle against
// the loopback home server: what moves, what stays, what the log says. The
// cases share one stand (one server), emptied between them. The situations
// that take more than one cycle are in SyncKeepsEdits_test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CRunState.h"
#include "support/QueueRecorder.h"
#include "support/SharedSyncStand.h"
#include "support/SyncStand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace SyncCases;
// The base time, 2020-09-13 12:26:40 UTC; the cases write nearly all other times as offsets from
// it, so T + 20 is simply twenty seconds later than T.
constexpr std::int64_t T = 1600000000;
// Larger than the scan ever lists: such a file is left out.
constexpr std::uintmax_t BeyondTheScan = 10737418240ULL;

// A file the scan leaves out for its size; it takes no room on disc.
void PutHuge(SyncStand& S, const std::string& Name) {
    const std::string path = S.Folder(Side::Client) + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the file exists with its one
    // byte before resize_file, which needs an existing file, extends it.
    std::ofstream(path) << "x";
    fs::resize_file(path, BeyondTheScan);
}

// One row of the table. Arrange fills both folders and the baselines, Result is what Cycle must
// return, and Check looks at the folders, state files and log lines afterwards. Result stays true
// when single files are held back; the false rows are those where a side lists no file although
// its baseline does.
struct Case {
    const char* Name;
    std::function<void(SyncStand&)> Arrange;
    bool Result;
    std::function<void(SyncStand&, const Logs&)> Check;
};

// The index of a row is the parameter of its test, so a new row needs no further registration, but
// a row put in the middle renumbers the tests after it.
const Case Cases[] = {
    {"equal totals touch nothing and renew the baseline",
     [](SyncStand& s) {
         s.Put(Side::Client, "A\\a.txt", "same", T);
         s.Put(Side::Server, "A\\a.txt", "same", T);
     },
     true,
     [](SyncStand& s, const Logs&) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"A\\a.txt", {"same", T}}}));
         // Arrange writes no baseline here, so the .old file compared with the present scan result
         // is the one this cycle left.
         EXPECT_EQ(Read(s.StatePath("VUSK_Scanresult_1_Docs.xml.old")),
                   Read(s.StatePath("VUSK_Scanresult_1_Docs.xml")));
         EXPECT_FALSE(fs::exists(s.StatePath("VUSK_Server_1_Docs.xml")));  // never fetched
     }},
    {"neither side changed since a stale baseline: the later time wins, equal times keep both",
     [](SyncStand& s) {
         // Baseline entries given by name alone count as unchanged here, so each pair differs
         // without a recorded edit and only the times decide: T + 20 beats T + 10 in either
         // direction, and T against T moves nothing.
         s.Put(Side::Client, "later-client.txt", "client", T + 20);
         s.Put(Side::Server, "later-client.txt", "server", T + 10);
         s.Put(Side::Client, "later-server.txt", "client", T + 10);
         s.Put(Side::Server, "later-server.txt", "server", T + 20);
         s.Put(Side::Client, "same-time.txt", "client", T);
         s.Put(Side::Server, "same-time.txt", "server", T);
         s.Baseline(Side::Client, {"later-client.txt", "later-server.txt", "same-time.txt"});
         s.Baseline(Side::Server, {"later-client.txt", "later-server.txt", "same-time.txt"});
     },
     true,
     [](SyncStand& s, const Logs&) {
         const Files client = s.Tree(Side::Client);
         const Files server = s.Tree(Side::Server);
         // The entry is compared with its time as well: the upload must carry the client's T + 20
         // over to the server, or the next comparison would see two different files.
         EXPECT_EQ(server.at("later-client.txt"), (SyncStand::Entry{"client", T + 20}));
         EXPECT_EQ(client.at("later-server.txt"), (SyncStand::Entry{"server", T + 20}));
         EXPECT_EQ(client.at("same-time.txt").Content, "client");
         EXPECT_EQ(server.at("same-time.txt").Content, "server");
         EXPECT_EQ(client.size(), 3u);  // no conflict copies
         // This holds although same-time.txt still reads "client" on one side and "server" on the
         // other, so FoldersEqual does not compare contents. Both texts are six bytes long and
         // dated T.
         EXPECT_TRUE(s.FoldersEqual());
     }},
    {"deleted locally: deleted on the server when unchanged there, else downloaded back",
     [](SyncStand& s) {
         // The client's baseline lists this file but its folder lacks it, which reads as a local
         // deletion. The server's baseline says T while the file is dated T + 50, so the server's
         // edit outweighs the deletion; unchanged.txt, at T in both places, is deleted.
         s.Put(Side::Server, "A\\changed.txt", "edited on the server", T + 50);
         s.Put(Side::Server, "A\\unchanged.txt", "u", T);
         s.Put(Side::Server, "A\\stays.txt", "x", T);
         // Without a file left on the client the cycle would refuse to run at all, as in the case
         // of the disc that is not mounted.
         s.Put(Side::Client, "A\\stays.txt", "x", T);
         s.Baseline(Side::Client, {"A\\changed.txt", "A\\unchanged.txt", "A\\stays.txt"});
         s.Baseline(Side::Server,
                    {{"A\\changed.txt", T}, {"A\\unchanged.txt", T}, {"A\\stays.txt", T}});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         const Files both = {{"A\\changed.txt", {"edited on the server", T + 50}},
                             {"A\\stays.txt", {"x", T}}};
         EXPECT_EQ(s.Tree(Side::Server), both);
         EXPECT_EQ(s.Tree(Side::Client), both);
         // Paths are put with backslashes, but the log writes them with forward slashes.
         EXPECT_EQ(Count(logs, LoglevelInfo, "copied back: A/changed.txt"), 1);
         EXPECT_TRUE(s.FoldersEqual());
     }},
    {"deleted on the server: deleted locally when unchanged here, else uploaded back",
     [](SyncStand& s) {
         // The mirror of the case before: the file is missing on the server, and the client's T +
         // 50 against a baseline of T marks it as edited here, so it goes up again instead of
         // being deleted.
         s.Put(Side::Client, "changed.txt", "edited here", T + 50);
         s.Put(Side::Client, "unchanged.txt", "u", T);
         s.Put(Side::Client, "keep.txt", "k", T);
         // Keeps the server's list from being empty, which would stop the cycle before any
         // decision.
         s.Put(Side::Server, "keep.txt", "k", T);
         s.Baseline(Side::Client, {{"changed.txt", T}, {"unchanged.txt", T}, {"keep.txt", T}});
         s.Baseline(Side::Server, {"changed.txt", "unchanged.txt", "keep.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         const Files both = {{"changed.txt", {"edited here", T + 50}}, {"keep.txt", {"k", T}}};
         EXPECT_EQ(s.Tree(Side::Client), both);
         EXPECT_EQ(s.Tree(Side::Server), both);
         EXPECT_EQ(Count(logs, LoglevelInfo,
                         "Project 'Docs' - deleted local file: RootFolder/unchanged.txt"),
                   1);
         // The deletion is also looked up by its message ID, so changing the ID breaks this test
         // even if the text stays the same.
         EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& m) {
             return m.ID == MessageLogDeletedLocalFile;
         }));
     }},
    {"newer on the client in a read-only folder: not uploaded, held back with one Warning",
     [](SyncStand& s) {
         // The client's copy is both changed (T + 20 against a baseline of T) and later than the
         // server's, so it would be uploaded if the RO folder took uploads.
         s.Put(Side::Client, "RO\\mine.txt", "client", T + 20);
         s.Put(Side::Server, "RO\\mine.txt", "server", T);
         s.Baseline(Side::Client, {{"RO\\mine.txt", T}});
         s.Baseline(Side::Server, {"RO\\mine.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Server).at("RO\\mine.txt").Content, "server");
         EXPECT_EQ(s.Tree(Side::Client).at("RO\\mine.txt").Content, "client");
         EXPECT_EQ(Count(logs, LoglevelWarning,
                         "no write access on server, file will not be updated: RO/mine.txt"),
                   1);
         // A file held back does not fail the cycle: Cycle returns true, and only this count and
         // the Warning show that the folders still differ.
         EXPECT_EQ(s.HeldBack(), 1);
         EXPECT_FALSE(s.FoldersEqual());
     }},
    {"deleted locally in a read-only folder: downloaded back at once, with a Warning",
     [](SyncStand& s) {
         s.Put(Side::Server, "RO\\doc.txt", "d", T);
         // On both sides, so that the client still lists a file and the missing RO\doc.txt is
         // treated as a single deletion rather than as an empty folder.
         s.Put(Side::Server, "k.txt", "k", T);
         s.Put(Side::Client, "k.txt", "k", T);
         s.Baseline(Side::Client, {"RO\\doc.txt", "k.txt"});
         s.Baseline(Side::Server, {"RO\\doc.txt", "k.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"RO\\doc.txt", {"d", T}}, {"k.txt", {"k", T}}}));
         EXPECT_EQ(Count(logs, LoglevelWarning, "server's folder is read-only: downloaded again: RO/doc.txt"), 1);
         EXPECT_TRUE(s.FoldersEqual());
     }},
    {"an emptied folder goes only when nothing is left in it; what the scan never lists stays",
     [](SyncStand& s) {
         s.Put(Side::Client, "P\\Q\\R\\last.txt", "x", T);
         // Put on disc but in no baseline. It is not synchronised, yet it must keep P\Q\R, and
         // with it the parents, from being removed once last.txt is deleted.
         s.Put(Side::Client, "P\\Q\\R\\~lock.tmp", "lock", T);
         s.Put(Side::Client, "S\\T\\only.txt", "x", T);
         s.Put(Side::Client, "P\\keep.txt", "k", T);
         s.Put(Side::Server, "P\\keep.txt", "k", T);
         s.Baseline(Side::Client, {"P\\Q\\R\\last.txt", "S\\T\\only.txt", "P\\keep.txt"});
         s.Baseline(Side::Server, {"P\\Q\\R\\last.txt", "S\\T\\only.txt", "P\\keep.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(Read(s.Folder(Side::Client) + "/P/Q/R/~lock.tmp"), "lock");
         EXPECT_FALSE(fs::exists(s.Folder(Side::Client) + "/P/Q/R/last.txt"));
         // Deleting only.txt empties T and then S, so the removal has to climb from the innermost
         // folder to its parent.
         EXPECT_FALSE(fs::exists(s.Folder(Side::Client) + "/S"));
         EXPECT_EQ(Count(logs, LoglevelInfo, "emptied folder kept, it still holds entries that "
                                             "are not synchronised: P/Q/R"),
                   1);
     }},
    {"300 pending downloads: about 250, baseline kept, next cycle a minute later",
     [](SyncStand& s) {
         // Neither side has a baseline, so the empty client folder does not stop the cycle and all
         // 300 files count as new on the server.
         for (int i = 0; i < 300; ++i)
             s.Put(Side::Server, "Many\\f" + std::to_string(i) + ".txt", "n", T);
     },
     true,
     [](SyncStand& s, const Logs&) {
         EXPECT_EQ(s.NumberFilesSynced(), 250);
         EXPECT_EQ(s.Tree(Side::Client).size(), 250u);
         // With 50 of the 300 files still to come, no baseline may appear yet; the flag checked
         // next asks for the cycle that continues.
         EXPECT_FALSE(fs::exists(s.StatePath("VUSK_Scanresult_1_Docs.xml.old")));
         EXPECT_TRUE(s.Project().ContinueScanAfter1Min);
         // Put back by hand, because the following cases run on the same stand.
         s.Project().ContinueScanAfter1Min = false;
     }},
    {"a filtered server folder, with a subfolder: nothing downloaded",
     [](SyncStand& s) {
         s.AddFolderFilter("cache");
         s.Put(Side::Server, "cache\\a.txt", "c", T);
         s.Put(Side::Server, "cache\\x\\b.txt", "c", T);
         // Its folder name only ends in the filtered word. It must still be downloaded, which
         // shows that the filter matches a whole folder name and not a part of one.
         s.Put(Side::Server, "mycache\\c.txt", "c", T);
     },
     true,
     [](SyncStand& s, const Logs&) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"mycache\\c.txt", {"c", T}}}));
     }},
    {"the client lists no file while its baseline lists some (a disc not mounted): nothing moves",
     [](SyncStand& s) {
         s.Put(Side::Server, "a.txt", "a", T);
         s.Put(Side::Server, "B\\b.txt", "b", T);
         // Both files are in both baselines and on the server, so file by file they would look
         // deleted on the client, and the cycle would empty the server's folder.
         s.Baseline(Side::Client, {"a.txt", "B\\b.txt"});
         s.Baseline(Side::Server, {"a.txt", "B\\b.txt"});
     },
     false,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Server).size(), 2u);
         EXPECT_TRUE(s.Tree(Side::Client).empty());
         EXPECT_EQ(Count(logs, LoglevelError,
                         "Project 'Docs': the client's project folder lists no file, while its "
                         "baseline lists 2 files; nothing was copied or deleted. Is the disc "
                         "mounted?"),
                   1);
         // The baseline must keep its entries, folder B included: if it were renewed from the
         // empty scan, the next cycle would no longer notice that the files are missing.
         EXPECT_NE(BaselineText(s, Side::Client).find("B</Foldername>"), std::string::npos);
     }},
    {"the server lists no file while its baseline lists some: nothing moves",
     [](SyncStand& s) {
         s.Put(Side::Client, "a.txt", "a", T);
         s.Baseline(Side::Client, {"a.txt"});
         s.Baseline(Side::Server, {"a.txt"});
     },
     false,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"a.txt", {"a", T}}}));
         EXPECT_EQ(Count(logs, LoglevelError, "the server's project folder lists no file, while "
                                              "its baseline lists 1 files"),
                   1);
     }},
    {"both sides list no file while their baselines list some: the baselines stay",
     [](SyncStand& s) {
         // Two empty sides agree with each other, and agreeing sides renew their baselines in the
         // first case. Here the check for a side without files has to come first, or the record of
         // a.txt would be lost.
         s.Baseline(Side::Client, {"a.txt"});
         s.Baseline(Side::Server, {"a.txt"});
     },
     false,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(Count(logs, LoglevelError, "the client's project folder lists no file"), 1);
         EXPECT_NE(BaselineText(s, Side::Server).find("a.txt"), std::string::npos);
         EXPECT_FALSE(s.FoldersEqual());
     }},
    {"a local folder replaced by a link: nothing deleted on the server, nothing through the link",
     [](SyncStand& s) {
         const std::string outside = s.Folder(Side::Client) + "/../outside";
         // The folder lies beside the client's folder, not in it, so a leftover of an earlier run
         // is removed here and Check removes it again at the end.
         fs::remove_all(outside);
         fs::create_directories(outside);
         fs::create_directory_symlink(outside, s.Folder(Side::Client) + "/Linked");
         // Files behind the link are not listed. This one, known to both baselines, would look
         // deleted locally, while new.txt, known to neither, would look like a download; both must
         // be held back, which makes the two counted below.
         s.Put(Side::Server, "Linked\\a.txt", "a", T);
         s.Put(Side::Server, "Linked\\new.txt", "new", T);
         s.Put(Side::Server, "other.txt", "o", T);
         s.Put(Side::Client, "other.txt", "o", T);
         s.Baseline(Side::Client, {"Linked\\a.txt", "other.txt"});
         s.Baseline(Side::Server, {"Linked\\a.txt", "other.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Server).size(), 3u);
         EXPECT_TRUE(fs::is_empty(s.Folder(Side::Client) + "/../outside"));
         EXPECT_EQ(s.HeldBack(), 2);
         EXPECT_EQ(Count(logs, LoglevelWarning, "file held back for a later cycle: Linked/"), 2);
         // Something appeared that the next cycle must see: the baselines stay.
         EXPECT_NE(BaselineText(s, Side::Client).find("Linked"), std::string::npos);
         fs::remove_all(s.Folder(Side::Client) + "/../outside");
     }},
    {"a file grown past the scan's limit, a link and an unlisted file where the server's file "
     "lands: nothing is deleted or replaced",
     [](SyncStand& s) {
         // The baseline knows grown.iso at T, so its absence from the scan looks like a local
         // deletion. No baseline knows image.iso, so the server's copy looks like a new download
         // that would overwrite the large file.
         PutHuge(s, "grown.iso");
         PutHuge(s, "image.iso");
         // The target does not exist, and a check that follows links would report nothing here.
         // For the same reason Check asks is_symlink and not exists.
         fs::create_symlink("/nowhere", s.Folder(Side::Client) + "/note.txt");
         s.Put(Side::Server, "grown.iso", "small once", T);
         s.Put(Side::Server, "image.iso", "48 bytes", T);
         s.Put(Side::Server, "note.txt", "n", T);
         s.Put(Side::Server, "ok.txt", "o", T);
         s.Put(Side::Client, "ok.txt", "o", T);
         // An ordinary download in the same cycle: it must arrive although three other files are
         // held back.
         s.Put(Side::Server, "new.txt", "n", T);
         s.Baseline(Side::Client, {{"grown.iso", T}, {"note.txt", T}, {"ok.txt", T}});
         s.Baseline(Side::Server, {"grown.iso", "note.txt", "ok.txt"});
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(s.Tree(Side::Server).size(), 5u);
         EXPECT_EQ(Read(s.Folder(Side::Client) + "/new.txt"), "n");
         EXPECT_EQ(fs::file_size(s.Folder(Side::Client) + "/grown.iso"), BeyondTheScan);
         EXPECT_EQ(fs::file_size(s.Folder(Side::Client) + "/image.iso"), BeyondTheScan);
         EXPECT_TRUE(fs::is_symlink(s.Folder(Side::Client) + "/note.txt"));
         EXPECT_EQ(Read(s.Folder(Side::Client) + "/ok.txt"), "o");
         EXPECT_EQ(s.HeldBack(), 3);
         EXPECT_EQ(Count(logs, LoglevelWarning,
                         "a link, a special file or a file the scan leaves out stands at its "
                         "local path"),
                   3);
         fs::remove(s.Folder(Side::Client) + "/grown.iso");
         fs::remove(s.Folder(Side::Client) + "/image.iso");
     }},
    {"a clock set to 2030: a later real edit on either side still wins",
     [](SyncStand& s) {
         // Both baselines hold this time, so the unedited copies match them, while an edit made
         // after the clock was corrected is dated T, which is earlier. A change therefore has to
         // mean a time different from the baseline, not a later one: T wins over 1900000000.
         constexpr std::int64_t Future = 1900000000;
         s.Put(Side::Client, "edited-here.txt", "new", T);
         s.Put(Side::Server, "edited-here.txt", "from 2030", Future);
         s.Put(Side::Client, "edited-there.txt", "from 2030", Future);
         s.Put(Side::Server, "edited-there.txt", "new", T);
         s.Baseline(Side::Client, {{"edited-here.txt", Future}, {"edited-there.txt", Future}});
         s.Baseline(Side::Server, {{"edited-here.txt", Future}, {"edited-there.txt", Future}});
     },
     true,
     [](SyncStand& s, const Logs&) {
         const Files both = {{"edited-here.txt", {"new", T}}, {"edited-there.txt", {"new", T}}};
         EXPECT_EQ(s.Tree(Side::Client), both);
         EXPECT_EQ(s.Tree(Side::Server), both);
     }},
    {"files that cannot move for a reason of their own block nothing else",
     [](SyncStand& s) {
         // Longer than one request or announcement carries.
         const std::string longFolder = std::string(240, 'a') + "\\" + std::string(240, 'b');
         // The two entries block each other: the file X cannot go up because the server has a
         // folder X, and X\y.txt cannot come down because a file stands where its folder should
         // go.
         s.Put(Side::Client, "X", "a file where the server has a folder", T);
         s.Put(Side::Server, "X\\y.txt", "y", T);
         // The folder path alone is 240 + 1 + 240 = 481 characters, too long to announce, though
         // each single name is short enough for the usual Linux limit of 255 bytes.
         s.Put(Side::Client, longFolder + "\\up.txt", "u", T);
         s.Put(Side::Server, longFolder + "\\down.txt", "d", T);
         s.Put(Side::Client, "tab\tname.txt", "t", T);
         // Written directly, since Put takes a backslash as a folder separator, whereas here it is
         // part of the file's name.
         std::ofstream(s.Folder(Side::Client) + "/back\\slash.txt") << "b";
         s.Put(Side::Client, "new-here.txt", "h", T);
         s.Put(Side::Server, "new-there.txt", "t", T);
     },
     true,
     [](SyncStand& s, const Logs& logs) {
         EXPECT_EQ(Read(s.Folder(Side::Server) + "/new-here.txt"), "h");
         EXPECT_EQ(Read(s.Folder(Side::Client) + "/new-there.txt"), "t");
         // X, X\y.txt, up.txt and down.txt. The two names the scan leaves out are not counted,
         // because they never reach a decision.
         EXPECT_EQ(s.HeldBack(), 4);
         EXPECT_EQ(Count(logs, LoglevelWarning, "(a file stands where a folder should go)"), 1);
         EXPECT_EQ(Count(logs, LoglevelWarning, "(a folder stands where the file should go)"), 1);
         EXPECT_EQ(Count(logs, LoglevelWarning, "(its name is too long to announce)"), 2);
         // The tab name and the backslash name are each reported once per scan: 2 names in 2 scans
         // make 4.
         EXPECT_EQ(Count(logs, LoglevelWarning, "name left out of the scan"), 4);  // two scans
         EXPECT_TRUE(fs::exists(s.StatePath("VUSK_Server_1_Docs.xml.old")));  // renewed
     }},
};

// The parameter is an index into Cases, not a Case, so the generated tests are told apart by
// number only.
class SyncEdgeCases : public SharedSyncStand, public ::testing::WithParamInterface<int> {};

TEST_P(SyncEdgeCases, OneCycle) {
    const Case& c = Cases[GetParam()];
    // Adds the row's sentence to a failure message, which would otherwise give only the index.
    SCOPED_TRACE(c.Name);
    c.Arrange(*Stand);
    // EXPECT and not ASSERT, so that Check runs even after a wrong result: some checks also tidy
    // up, such as the large files, the folder outside and the flag for the next scan.
    EXPECT_EQ(Stand->Cycle(), c.Result);
    c.Check(*Stand, Lines());
}

// The range ends before the number of rows, computed from the array's size, so it follows the
// table by itself.
INSTANTIATE_TEST_SUITE_P(Table, SyncEdgeCases,
                         ::testing::Range(0, static_cast<int>(sizeof Cases / sizeof Cases[0])));

// A password change asked for in the configuration is made after the run,
// also when nothing was to synchronise, and cleared once the server took it.
TEST_F(SharedSyncStand, APasswordChangeIsMadeAfterTheRunAndCleared) {
    // No file is put on either side, so the change has to happen without anything to synchronise.
    Stand->Project().PasswordOld = L"secret";
    Stand->Project().PasswordNew = L"n3w-secret";
    Stand->Project().ChangePassword = true;
    EXPECT_TRUE(Stand->Cycle());
    EXPECT_FALSE(Stand->Project().ChangePassword);
    const auto logs = Lines();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& m) {
        return m.ID == MessageUserPasswordChanged;
    }));
}

}  // namespace

namespace {

// Low disc space on the server: a Warning below the warning level, an Error
// below the error level, each with an error notice, once until the space
// has recovered.
TEST(SyncDiscSpace, WarnedOnceUntilTheSpaceRecovers) {
    // RunState outlives a single test, and a flag still raised from an earlier one would suppress
    // the first Warning or Error expected here.
    RunState.Readings.DiscSpaceWarningLevelRaised = false;
    RunState.Readings.DiscSpaceErrorLevelRaised = false;
    TempDir queueDir;
    QueueRecorder queue(queueDir.Path());
    // Declared after the recorder whose dialog it is given, so it is destroyed first and the
    // dialog outlasts it.
    SyncStand stand(&queue.Dialog);
    const auto cycleWith = [&](int Free, int Round) {
        // The free space is part of the server's configuration, which is changed only while the
        // server is stopped. The new file of each round keeps the cycle from ending early on equal
        // totals.
        stand.Server().Stop();
        stand.Server().Configure().DiscSpace = Free;
        stand.Server().Start();
        stand.Put(Side::Server, "f" + std::to_string(Round) + ".txt", "x", T);  // hashes differ
        EXPECT_TRUE(stand.Cycle());
    };
    // Round 1 at 3 % raises both levels, round 2 stays silent, round 3 at 50 % clears both, and
    // round 4 at 7 % raises only the warning. This needs an error level above 3 and at most 7, and
    // a warning level above 7 and at most 50.
    cycleWith(3, 1);
    cycleWith(3, 2);
    cycleWith(50, 3);
    cycleWith(7, 4);
    const auto logs = queue.Take();
    EXPECT_EQ(Count(logs, LoglevelWarning, "Disc space on server is low: 3 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelError, "Disc space on server is critical: 3 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelWarning, "Disc space on server is low: 7 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelError, "critical: 7 %"), 0);
    // Two notices from round 1, one for the Warning and one for the Error, and one from round 4;
    // the repeated 3 % adds none.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& m) { return m.ID == MessageErrorNotice; }),
              3);
    // The state round 4 leaves: 7 % has raised the warning again, while the error flag has been
    // down since the recovery in round 3.
    EXPECT_TRUE(RunState.Readings.DiscSpaceWarningLevelRaised);
    EXPECT_FALSE(RunState.Readings.DiscSpaceErrorLevelRaised);
}

}  // namespace
