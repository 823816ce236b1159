// Scan results as the synchronisation reads them: an untrusted server scan
// loaded entry by entry, and the lookups over a listing with their cursors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Client/CScanIndex.h"
#include "Common/Client/CScanListing.h"
#include "support/ScanEntries.h"
#include "support/TempDir.h"

namespace {

using ScanEntries::File;
using ScanEntries::Folder;
using ScanEntries::Listing;

// First-match answers of the lookups, also with repeated names, and the
// cursor that stays behind a hit and runs to the end on a miss.
TEST(ScanIndex, FirstMatchAndCursor) {
    // Folder name A occurs twice and file name x three times. Each file has a time and each folder
    // a hash of its own, so the value returned tells exactly which entry was hit.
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

    // The cursor is the index at which the next search starts. B at index 1 moves it to 2, the
    // second A at index 2 moves it to 3, and the miss leaves it at 4, the number of folders. C at
    // index 3 is then out of reach, so callers must ask in the listing's order.
    std::size_t cursor = 0;
    EXPECT_EQ(index.FindFolderFrom(cursor, "B")->Hash, "h2");
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "A")->Hash, "h3");  // the one behind the cursor
    EXPECT_EQ(cursor, 3u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "B"), nullptr);  // behind it now: a miss
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(index.FindFolderFrom(cursor, "C"), nullptr);  // every later search misses
}

// Files lands in folder A before its FolderHash, Extra after it. Folder B stays the same and
// valid, which shows whether reading goes on after a bad entry in A.
std::string ScanFile(const std::string& Files, const std::string& Extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/>"
           "<Folder1><Foldername>A</Foldername>" + Files + "<FolderHash>h</FolderHash>" + Extra +
           "</Folder1><Folder2><Foldername>B</Foldername><File1><Filename>b</Filename>"
           "<TimeLow>1</TimeLow><TimeHigh>0</TimeHigh><Size>1</Size></File1></Folder2>"
           "<TotalHash>t</TotalHash></Scanresult>\n";
}

std::string Entry(const std::string& Name, const std::string& Low, const std::string& High,
                  const std::string& Size) {
    // An empty Low, High or Size leaves the whole element out, which is how a case asks for a
    // missing value instead of an unreadable one.
    std::string e = "<File1><Filename>" + Name + "</Filename>";
    if (!Low.empty()) e += "<TimeLow>" + Low + "</TimeLow>";
    if (!High.empty()) e += "<TimeHigh>" + High + "</TimeHigh>";
    if (!Size.empty()) e += "<Size>" + Size + "</Size>";
    return e + "</File1>";
}

// A bad entry stays in the list with Valid false and adds one fault, so it is not mistaken for a
// file that does not exist. A missing time instead ends the folder's file list at that point.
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
    // The time is High * 2^32 + Low, so 1 and 5 give 4294967301. The same number given as Low is
    // cut to 32 bits and leaves 5. The huge size does not fit a signed 64-bit integer, whose
    // largest value is 9223372036854775807.
    for (const Case& c : cases) {
        TempDir dir;
        dir.WriteFile("s.xml", ScanFile(c.Entry));
        CScanListing scan;
        ASSERT_TRUE(scan.Load(CString::FromUtf8(dir.Path() + "/s.xml"), true)) << c.What;
        ASSERT_EQ(scan.Folders().size(), 2u) << c.What;
        ASSERT_EQ(scan.Folders()[0].Files.size(), c.Files) << c.What;
        // With no entry listed there is no Files[0] to look at.
        if (c.Files == 0) continue;
        const CScanFile& f = scan.Folders()[0].Files[0];
        EXPECT_EQ(f.Valid, c.Valid) << c.What;
        EXPECT_EQ(scan.Faults().size(), c.Valid ? 0u : 1u) << c.What;
        // The zeros in the table for invalid entries are only fillers; time and size are compared
        // for valid ones alone.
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
    // One listing takes all four loads, so the last also shows that failed loads do not spoil a
    // later good one.
    CScanListing scan;
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/a.xml"), true));
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/b.xml"), true));
    EXPECT_FALSE(scan.Load(CString::FromUtf8(dir.Path() + "/missing.xml"), true));
    ASSERT_TRUE(scan.Load(CString::FromUtf8(dir.Path() + "/c.xml"), true));
    // Only folder A carries a FolderWrite element; B has none and counts as writable.
    EXPECT_FALSE(scan.Folders()[0].Write);
    EXPECT_TRUE(scan.Folders()[1].Write);
    EXPECT_EQ(scan.TotalHash(), "t");
}

}  // namespace
