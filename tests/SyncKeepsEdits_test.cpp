// Edits are never lost, over more than one cycle against the loopback home
// server: conflicting edits end as two copies on both sides, work saved
// while a cycle runs is kept, stale or unrenewable baselines delete nothing,
// a failed local deletion keeps the baselines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Client/CLogData.h"
#include "Linux/Client/CConfig.h"
#include "support/SharedSyncStand.h"

namespace fs = std::filesystem;

namespace {

using namespace SyncCases;
constexpr std::int64_t T = 1600000000;  // 2020-09-13 12:26:40 UTC

// Both sides changed a file since the last synchronisation: the later copy
// wins and the older one is kept as a conflict copy, on the client at once
// and on the server after the next cycle. Small files travel on the
// project's connection, large ones on the transfer slots.
TEST_F(SharedSyncStand, ConflictingEditsKeepBothCopiesOnBothSides) {
    const std::string large(40000, 'L');
    const std::string larger(50000, 'M');
    Stand->Put(Side::Client, "a.txt", "client's later edit", T + 20);
    Stand->Put(Side::Server, "a.txt", "server's edit", T + 10);
    Stand->Put(Side::Client, "Docs\\b.txt", "client's edit", T + 10);
    Stand->Put(Side::Server, "Docs\\b.txt", "server's later edit", T + 20);
    Stand->Put(Side::Client, "big.bin", large + "client", T + 10);
    Stand->Put(Side::Server, "big.bin", large + "server", T + 20);
    Stand->Put(Side::Client, "big2.bin", larger + "client", T + 20);
    Stand->Put(Side::Server, "big2.bin", larger + "server", T + 10);
    const std::vector<std::string> all = {"a.txt", "Docs\\b.txt", "big.bin", "big2.bin"};
    Stand->Baseline(Side::Client,
                    {{"a.txt", T}, {"Docs\\b.txt", T}, {"big.bin", T}, {"big2.bin", T}});
    Stand->Baseline(Side::Server,
                    {{"a.txt", T}, {"Docs\\b.txt", T}, {"big.bin", T}, {"big2.bin", T}});
    ASSERT_TRUE(Stand->Cycle());
    const Logs logs = Lines();
    EXPECT_EQ(Count(logs, LoglevelWarning,
                    "changed on both sides since the last synchronisation, the older copy is kept"),
              4);
    // 2020-09-13 12:26:50 UTC is T + 10.
    const Files want = {
        {"a.txt", {"client's later edit", T + 20}},
        {"a (conflict 2020-09-13 122650).txt", {"server's edit", T + 10}},
        {"Docs\\b.txt", {"server's later edit", T + 20}},
        {"Docs\\b (conflict 2020-09-13 122650).txt", {"client's edit", T + 10}},
        {"big.bin", {large + "server", T + 20}},
        {"big (conflict 2020-09-13 122650).bin", {large + "client", T + 10}},
        {"big2.bin", {larger + "client", T + 20}},
        {"big2 (conflict 2020-09-13 122650).bin", {larger + "server", T + 10}},
    };
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    ASSERT_TRUE(Stand->Cycle());  // the copies are new client files now
    EXPECT_EQ(Stand->Tree(Side::Server), want);
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    EXPECT_TRUE(Stand->FoldersEqual());
}

TEST_F(SharedSyncStand, ConflictCopiesCanBeSwitchedOff) {
    Config.ConflictCopies = false;
    Stand->Put(Side::Client, "a.txt", "client", T + 20);
    Stand->Put(Side::Server, "a.txt", "server", T + 10);
    Stand->Baseline(Side::Client, {{"a.txt", T}});
    Stand->Baseline(Side::Server, {{"a.txt", T}});
    ASSERT_TRUE(Stand->Cycle());
    const Files want = {{"a.txt", {"client", T + 20}}};
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    EXPECT_EQ(Stand->Tree(Side::Server), want);
}

// What a user saves while a cycle runs (after its scan) is never replaced
// or deleted: the file is held back, the baselines stay, and the next
// cycles see the changes of both sides.
TEST_F(SharedSyncStand, WorkSavedDuringACycleIsKept) {
    Stand->Put(Side::Client, "down.txt", "old", T);
    Stand->Put(Side::Server, "down.txt", "server's edit", T + 10);
    Stand->Put(Side::Client, "gone.txt", "old", T);
    Stand->Put(Side::Client, "up.txt", "client's edit", T + 10);
    Stand->Put(Side::Server, "up.txt", "old", T);
    Stand->Put(Side::Server, "new.txt", "new on the server", T + 10);
    Stand->Put(Side::Client, "other.txt", "o", T);
    Stand->Baseline(Side::Client, {{"down.txt", T}, {"gone.txt", T}, {"up.txt", T}});
    Stand->Baseline(Side::Server, {{"down.txt", T}, {"gone.txt", T}, {"up.txt", T}});
    const std::string clientBaseline = BaselineText(*Stand, Side::Client);
    const std::string serverBaseline = BaselineText(*Stand, Side::Server);
    const auto save = [] {
        for (const char* name : {"down.txt", "gone.txt", "up.txt", "new.txt"})
            Stand->Put(Side::Client, name, std::string("saved meanwhile: ") + name, T + 100);
    };
    Stand->AfterScan(save);
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_EQ(Stand->HeldBack(), 4);
    const Logs logs = Lines();
    EXPECT_EQ(Count(logs, LoglevelWarning, "(it changed after the scan)"), 2);
    EXPECT_EQ(Count(logs, LoglevelWarning, "RootFolder/up.txt' (changed since the scan)"), 1);
    for (const char* name : {"down.txt", "gone.txt", "up.txt", "new.txt"})
        EXPECT_EQ(Read(Stand->Folder(Side::Client) + "/" + name),
                  std::string("saved meanwhile: ") + name);
    EXPECT_EQ(Read(Stand->Folder(Side::Server) + "/other.txt"), "o");
    EXPECT_EQ(BaselineText(*Stand, Side::Client), clientBaseline);
    EXPECT_EQ(BaselineText(*Stand, Side::Server), serverBaseline);

    // Both sides changed down.txt: the later save wins, the server's edit is
    // kept beside it; the rest goes up.
    ASSERT_TRUE(Stand->Cycle());
    ASSERT_TRUE(Stand->Cycle());
    const Files client = Stand->Tree(Side::Client);
    EXPECT_EQ(client, Stand->Tree(Side::Server));
    EXPECT_EQ(client.at("down.txt").Content, "saved meanwhile: down.txt");
    EXPECT_EQ(client.at("down (conflict 2020-09-13 122650).txt").Content, "server's edit");
    for (const char* name : {"gone.txt", "up.txt", "new.txt"})
        EXPECT_EQ(client.at(name).Content, std::string("saved meanwhile: ") + name);
    EXPECT_TRUE(Stand->FoldersEqual());
}

// Edits saved on both sides while a cycle runs, to a file the cycle does
// not move: the baselines it leaves record the file as the cycle saw it,
// not as its closing rescans found it, so the next cycle sees both changes
// and keeps the older edit as a conflict copy.
TEST_F(SharedSyncStand, EditsOnBothSidesDuringACycleAreBothKept) {
    Stand->Put(Side::Client, "x.txt", "synchronised", T);
    Stand->Put(Side::Server, "x.txt", "synchronised", T);
    Stand->Put(Side::Server, "new.txt", "n", T);  // so that the cycle runs
    Stand->Baseline(Side::Client, {"x.txt"});
    Stand->Baseline(Side::Server, {"x.txt"});
    Stand->AfterScan([] { Stand->Put(Side::Client, "x.txt", "client's edit", T + 10); });
    Stand->BeforeServerRescan([] { Stand->Put(Side::Server, "x.txt", "server's edit", T + 20); });
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_EQ(Stand->Tree(Side::Client).at("x.txt").Content, "client's edit");
    EXPECT_EQ(Stand->Tree(Side::Server).at("x.txt").Content, "server's edit");

    ASSERT_TRUE(Stand->Cycle());
    ASSERT_TRUE(Stand->Cycle());  // the copy goes up
    const Files want = {{"new.txt", {"n", T}},
                        {"x.txt", {"server's edit", T + 20}},
                        {"x (conflict 2020-09-13 122650).txt", {"client's edit", T + 10}}};
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    EXPECT_EQ(Stand->Tree(Side::Server), want);
}

// Only the client edits a file during a cycle, and the server's copy is
// dated later than that edit (the server's clock runs ahead): the next
// cycle sees the client's change alone, and its copy wins.
TEST_F(SharedSyncStand, AnEditDuringACycleWinsOverAServerCopyDatedAhead) {
    Stand->Put(Side::Client, "x.txt", "synchronised", T + 3600);
    Stand->Put(Side::Server, "x.txt", "synchronised", T + 3600);
    Stand->Put(Side::Server, "new.txt", "n", T);
    Stand->Baseline(Side::Client, {"x.txt"});
    Stand->Baseline(Side::Server, {"x.txt"});
    Stand->AfterScan([] { Stand->Put(Side::Client, "x.txt", "client's edit", T + 10); });
    ASSERT_TRUE(Stand->Cycle());
    ASSERT_TRUE(Stand->Cycle());
    const Files want = {{"new.txt", {"n", T}}, {"x.txt", {"client's edit", T + 10}}};
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    EXPECT_EQ(Stand->Tree(Side::Server), want);
}

// A client's edit a read-only server folder will not take stays changed in
// the baseline the cycle leaves, so the server's unchanged (and later) copy
// never replaces it in the cycles after: with an older baseline entry, and
// with none at all.
TEST_F(SharedSyncStand, AnEditHeldBackInAReadOnlyFolderIsNeverReplaced) {
    Stand->Put(Side::Client, "RO\\edited.txt", "client's edit", T + 10);
    Stand->Put(Side::Server, "RO\\edited.txt", "server", T + 20);
    Stand->Put(Side::Client, "RO\\unknown.txt", "client's copy", T + 10);
    Stand->Put(Side::Server, "RO\\unknown.txt", "server", T + 20);
    Stand->Put(Side::Client, "k.txt", "k", T);
    Stand->Baseline(Side::Client, {{"RO\\edited.txt", T}});
    Stand->Baseline(Side::Server, {"RO\\edited.txt", "RO\\unknown.txt"});
    const Files client = Stand->Tree(Side::Client);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_TRUE(Stand->Cycle()) << "cycle " << cycle;
        EXPECT_EQ(Stand->HeldBack(), 2) << "cycle " << cycle;
        EXPECT_EQ(Stand->Tree(Side::Client), client) << "cycle " << cycle;
        EXPECT_EQ(Count(Lines(), LoglevelWarning, "no write access on server"), 2);
    }
    EXPECT_EQ(Stand->Tree(Side::Server).at("RO\\edited.txt").Content, "server");
    EXPECT_EQ(Stand->Tree(Side::Server).at("k.txt").Content, "k");
}

// Baselines older than the last changes (a cycle that stopped at its limit
// or failed): a file created again since its deletion is changed, so the
// other side's old deletion does not take it.
TEST_F(SharedSyncStand, AStaleBaselineDeletesNothingCreatedAgain) {
    Stand->Put(Side::Client, "again-here.txt", "created again", T + 100);
    Stand->Put(Side::Server, "again-there.txt", "created again", T + 100);
    Stand->Put(Side::Client, "k.txt", "k", T);
    Stand->Put(Side::Server, "k.txt", "k", T);
    Stand->Baseline(Side::Client, {{"again-here.txt", T}, {"again-there.txt", T}, {"k.txt", T}});
    Stand->Baseline(Side::Server, {{"again-here.txt", T}, {"again-there.txt", T}, {"k.txt", T}});
    ASSERT_TRUE(Stand->Cycle());
    const Files want = {{"again-here.txt", {"created again", T + 100}},
                        {"again-there.txt", {"created again", T + 100}},
                        {"k.txt", {"k", T}}};
    EXPECT_EQ(Stand->Tree(Side::Client), want);
    EXPECT_EQ(Stand->Tree(Side::Server), want);
}

// A baseline that cannot be renewed is not left stale: both go, with an
// Error, and the next cycle merges both sides, deleting nothing.
TEST_F(SharedSyncStand, ABaselineThatCannotBeRenewedIsRemovedWithItsPartner) {
    Stand->Put(Side::Client, "a.txt", "a", T);
    Stand->Put(Side::Server, "b.txt", "b", T);
    fs::create_directory(Stand->StatePath("VUSK_Server_1_Docs.xml.old"));  // no file fits there
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_EQ(Count(Lines(), LoglevelError, "the baseline could not be renewed, both baselines "
                                            "removed"),
              1);
    EXPECT_FALSE(fs::exists(Stand->StatePath("VUSK_Scanresult_1_Docs.xml.old")));
    EXPECT_FALSE(fs::exists(Stand->StatePath("VUSK_Server_1_Docs.xml.old")));
    fs::remove(Stand->Folder(Side::Server) + "/a.txt");  // deleted there before the next cycle
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_EQ(Stand->Tree(Side::Server).size(), 2u);  // merged: copied back, not deleted
    EXPECT_TRUE(Stand->FoldersEqual());
}

// A local deletion that fails is logged; the pass goes on, the cycle fails
// and the baselines stay, so the next cycle tries again rather than
// uploading the file back. Needs a folder the process cannot write.
TEST_F(SharedSyncStand, AFailedLocalDeletionKeepsTheBaselines) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete in a read-only folder";
    for (const char* name : {"Locked\\gone.txt", "Open\\gone.txt", "k.txt"})
        Stand->Put(Side::Client, name, "x", T);
    Stand->Put(Side::Server, "k.txt", "x", T);
    Stand->Baseline(Side::Client, {"Locked\\gone.txt", "Open\\gone.txt", "k.txt"});
    Stand->Baseline(Side::Server, {{"Locked\\gone.txt", T}, {"Open\\gone.txt", T}, {"k.txt", T}});
    const std::string baseline = BaselineText(*Stand, Side::Client);
    const std::string locked = Stand->Folder(Side::Client) + "/Locked";
    ::chmod(locked.c_str(), 0555);
    EXPECT_FALSE(Stand->Cycle());
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(Count(Lines(), LoglevelError, "deleted local file: Locked/gone.txt failed!"), 1);
    EXPECT_FALSE(fs::exists(Stand->Folder(Side::Client) + "/Open/gone.txt"));  // the pass went on
    EXPECT_EQ(BaselineText(*Stand, Side::Client), baseline);
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_FALSE(fs::exists(Stand->Folder(Side::Client) + "/Locked/gone.txt"));
    EXPECT_EQ(Stand->Tree(Side::Server).size(), 1u);
}

// A cycle with equal totals fetches no server scan; the baseline it leaves
// must still know the server's files, or a file the server deletes next
// would look new on the client and be uploaded again.
TEST_F(SharedSyncStand, AfterAnEqualCycleAFileDeletedOnTheServerIsDeletedLocally) {
    Stand->Put(Side::Client, "A\\keep.txt", "k", T);
    Stand->Put(Side::Server, "A\\keep.txt", "k", T);
    Stand->Put(Side::Client, "A\\gone.txt", "g", T);
    Stand->Put(Side::Server, "A\\gone.txt", "g", T);
    ASSERT_TRUE(Stand->Cycle());  // equal: only the baseline
    fs::remove(Stand->Folder(Side::Server) + "/A/gone.txt");
    ASSERT_TRUE(Stand->Cycle());
    EXPECT_EQ(Stand->Tree(Side::Client), (Files{{"A\\keep.txt", {"k", T}}}));
    EXPECT_EQ(Stand->Tree(Side::Server), (Files{{"A\\keep.txt", {"k", T}}}));
    EXPECT_TRUE(Stand->FoldersEqual());
}

}  // namespace
