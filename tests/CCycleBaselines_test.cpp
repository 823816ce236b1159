// The baselines a cycle leaves record only what it synchronised: what it
// moved as the rescans show it, a copy a read-only folder refused as the
// old baseline had it, everything else as the scans the cycle decided on.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/Client/CCycleBaselines.h"
#include "Common/Client/CScanIndex.h"
#include "support/ScanEntries.h"
#include "support/TempDir.h"

namespace {

using ScanEntries::File;
using ScanEntries::Folder;
using ScanEntries::Listing;
using Side = CCycleBaselines::Side;
constexpr std::int64_t None = -1;  // not listed

struct Row {
    const char* Folder;
    const char* Name;
    std::int64_t First, Rescan, Old;
    bool Moved, Held;
    std::int64_t Want;
};

// One table for both sides (a held-back copy exists on the client only).
const std::vector<Row> Rows = {
    // folder  file            first  rescan old   moved  held   want
    {"A", "same.txt",          10,    10,    None, false, false, 10},
    {"A", "edited.txt",        10,    20,    None, false, false, 10},    // saved meanwhile
    {"A", "deleted.txt",       10,    None,  None, false, false, 10},    // deleted meanwhile
    {"A", "created.txt",       None,  20,    None, false, false, None},  // created meanwhile
    {"A", "moved.txt",         10,    20,    None, true,  false, 20},    // transferred
    {"A", "moved-away.txt",    10,    None,  None, true,  false, None},  // deleted by the cycle
    {"A", "moved-here.txt",    None,  20,    None, true,  false, 20},    // new on this side
    {"Gone", "f.txt",          10,    None,  None, false, false, 10},    // its folder went meanwhile
};

CScanListing ListingOf(std::int64_t Row::*Column, const std::vector<Row>& Table) {
    std::map<std::string, std::vector<CScanFile>> folders;
    for (const Row& row : Table) {
        if (row.*Column == None) continue;
        CScanFile file = File(row.Name, static_cast<std::uint64_t>(row.*Column));
        file.Size = row.*Column * 100;
        folders[row.Folder].push_back(file);
    }
    std::vector<CScanFolder> list;
    for (auto& [name, files] : folders) list.push_back(Folder(name, "h-" + name, files));
    return Listing(list);
}

void Prepare(CCycleBaselines& Baselines, const std::vector<Row>& Table) {
    std::vector<CSyncMove> moved;
    std::vector<CSyncPath> held;
    for (const Row& row : Table) {
        if (row.Moved) moved.push_back({{row.Folder, row.Name}, nullptr});
        if (row.Held) held.push_back({row.Folder, row.Name});
    }
    Baselines.Decided(ListingOf(&Row::First, Table), ListingOf(&Row::First, Table));
    Baselines.Ran(moved, held);
}

void ExpectTable(const CScanListing& Built, const std::vector<Row>& Table, const char* Side) {
    const CScanIndex index(Built);
    for (const Row& row : Table) {
        const CScanFile* entry = index.FindFile(row.Folder, row.Name);
        if (row.Want == None) {
            EXPECT_EQ(entry, nullptr) << Side << " " << row.Name;
        } else {
            ASSERT_NE(entry, nullptr) << Side << " " << row.Name;
            EXPECT_EQ(entry->Time, static_cast<std::uint64_t>(row.Want)) << Side << " " << row.Name;
        }
    }
}

TEST(CycleBaselines, RecordOnlyWhatTheCycleSynchronised) {
    std::vector<Row> client = Rows;
    client.push_back({"A", "refused.txt", 20, 20, 10, false, true, 10});  // read-only folder
    client.push_back({"A", "refused-new.txt", 20, 20, None, false, true, None});
    const std::vector<std::pair<std::vector<Row>, Side>> sides = {{client, Side::Client},
                                                                  {Rows, Side::Server}};
    for (const auto& [table, side] : sides) {
        CCycleBaselines baselines;
        Prepare(baselines, table);
        const CScanListing rescan = ListingOf(&Row::Rescan, table);
        const CScanListing old = ListingOf(&Row::Old, table);
        bool differs = false;
        const CScanListing built = baselines.Build(side, rescan, &old, differs);
        EXPECT_TRUE(differs);
        ExpectTable(built, table, side == Side::Client ? "client" : "server");
    }
}

// The conflict copy made beside a moved file is the rescan's; a name of its
// family a scan listed already was not made by the cycle.
TEST(CycleBaselines, ConflictCopiesTheCycleMadeAreTheRescans) {
    auto conflict = std::make_shared<CSyncConflict>(CSyncConflict{CConflictName("a.txt", 7), false});
    conflict->Names.Take(1);
    const std::string listed = conflict->Names.Name(1);
    const std::string made = conflict->Names.Name(2);
    CCycleBaselines baselines;
    baselines.Decided(Listing({Folder("A", "h", {File("a.txt", 5), File(listed, 3)})}),
                      Listing({}));
    baselines.Ran({{{"A", "a.txt"}, conflict}}, {});
    const CScanListing rescan =
        Listing({Folder("A", "h", {File("a.txt", 9), File(listed, 4), File(made, 7)})});
    bool differs = false;
    const CScanListing built = baselines.Build(Side::Client, rescan, nullptr, differs);
    const CScanIndex index(built);
    EXPECT_EQ(index.FindFile("A", "a.txt")->Time, 9u);
    EXPECT_EQ(index.FindFile("A", made)->Time, 7u);
    EXPECT_EQ(index.FindFile("A", listed)->Time, 3u);  // edited meanwhile
    EXPECT_TRUE(differs);
}

// Nothing changed behind the cycle's back: the baseline is the rescan's
// file byte for byte. Otherwise it is written whole, the server's with its
// sizes and read-only folders.
TEST(CycleBaselines, RenewCopiesTheRescanOrWritesTheBaseline) {
    TempDir dir;
    const std::string scan =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/>"
        "<Folder1><Foldername>RO</Foldername><FolderWrite>false</FolderWrite>"
        "<File1><Filename>a.txt</Filename><TimeLow>20</TimeLow><TimeHigh>1</TimeHigh>"
        "<Size>7</Size></File1><FolderHash>h</FolderHash></Folder1>"
        "<TotalHash>t</TotalHash></Scanresult>\n";
    dir.WriteFile("server.xml", scan);
    const CString rescan = CString::FromUtf8(dir.Path() + "/server.xml");
    const CString baseline = CString::FromUtf8(dir.Path() + "/server.xml.old");
    CScanListing decided;
    ASSERT_TRUE(decided.Load(rescan, true));

    CCycleBaselines unchanged;
    unchanged.Decided(Listing({}), decided);
    ASSERT_TRUE(unchanged.Renew(Side::Server, rescan, baseline, "Docs", "alice"));
    EXPECT_EQ(dir.ReadFile("server.xml.old"), scan);

    CScanListing earlier = decided;
    earlier.Folders()[0].Files[0].Time = 10 + (1ULL << 32);
    earlier.Folders()[0].Files[0].Size = 3;
    CCycleBaselines edited;
    edited.Decided(Listing({}), earlier);
    ASSERT_TRUE(edited.Renew(Side::Server, rescan, baseline, "Docs", "alice"));
    CScanListing written;
    ASSERT_TRUE(written.Load(baseline, true));
    ASSERT_EQ(written.Folders().size(), 1u);
    EXPECT_FALSE(written.Folders()[0].Write);
    ASSERT_EQ(written.Folders()[0].Files.size(), 1u);
    EXPECT_EQ(written.Folders()[0].Files[0].Time, 10 + (1ULL << 32));
    EXPECT_EQ(written.Folders()[0].Files[0].Size, 3);
    EXPECT_EQ(written.TotalHash(), "t");
}

}  // namespace
