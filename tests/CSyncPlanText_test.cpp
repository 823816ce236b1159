// The plan of a dry run as text: decided on scans in memory, checked
// against lines written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncPlanText.h"
#include "support/ScanEntries.h"

namespace {

using ScanEntries::File;
using ScanEntries::Folder;
using ScanEntries::Listing;

// Scan times: 100-ns ticks since 1601 (Unix seconds + 11644473600, x 10^7).
constexpr std::uint64_t Old = 133444736000000000ULL;   // 2023-11-14 22:13:20 UTC
constexpr std::uint64_t Jan2 = 134117966450000000ULL;  // 2026-01-02 03:04:05 UTC
constexpr std::uint64_t Jan3 = 134118736000000000ULL;  // 2026-01-03 00:26:40 UTC

// Every kind of line, in the order the cycle takes them: the server's
// folders first (pass 1), then the client's (pass 2).
TEST(SyncPlanText, EveryActionInTheOrderOfTheCycle) {
    const CScanListing server = Listing({
        Folder("RootFolder", "", {File("both.txt", Jan3), File("new.txt", Old),
                                  File("x.tmp", Old), File("equal.txt", Old)}),
        Folder("Docs", "", {File("gone-local.txt", Old), File("bad\nname", Old)}),
        Folder("Docs\\Sub", "", {File("up.txt", Jan2)}),
        Folder("RO", "", {}, false),
    });
    const CScanListing client = Listing({
        Folder("RootFolder", "", {File("both.txt", Jan2), File("equal.txt", Old)}),
        Folder("Docs", "", {File("gone-server.txt", Old), File("Gr\xC3\xBC\xC3\x9F" "e.txt", Old)}),
        Folder("Docs\\Sub", "", {File("up.txt", Jan3), File("up (conflict 2026-01-02 030405).txt", Old)}),
        Folder("RO", "", {File("draft.txt", Old)}),
    });
    const CScanListing baseline = Listing({
        Folder("RootFolder", "", {File("both.txt", Old)}),
        Folder("Docs", "", {File("gone-local.txt", Old), File("gone-server.txt", Old)}),
        Folder("Docs\\Sub", "", {File("up.txt", Old)}),
    });
    CSyncFilters filters;
    filters.Files = {".tmp"};
    const CSyncPlan plan = DecideSync({client, server, &baseline, &baseline, filters, true});

    EXPECT_EQ(CSyncPlanText::Lines(plan, "Docs"),
              "conflict-copy Docs both (conflict 2026-01-02 030405).txt\n"
              "download Docs both.txt\n"
              "download Docs new.txt\n"
              "delete-server Docs Docs/gone-local.txt\n"
              "held-back Docs Docs/bad\\x0aname\n"
              "conflict-copy Docs Docs/Sub/up (conflict 2026-01-02 030405 2).txt\n"
              "upload Docs Docs/Sub/up.txt\n"
              "delete-local Docs Docs/gone-server.txt\n"
              "upload Docs Docs/Gr\xC3\xBC\xC3\x9F" "e.txt\n"
              "upload Docs Docs/Sub/up (conflict 2026-01-02 030405).txt\n"
              "held-back Docs RO/draft.txt\n");
    EXPECT_EQ(CSyncPlanText::Actions(plan), 9u);

    const CSyncPlan nothing = DecideSync({client, client, &baseline, &baseline, filters, true});
    EXPECT_EQ(CSyncPlanText::Lines(nothing, "Docs"), "");
    EXPECT_EQ(CSyncPlanText::Actions(nothing), 0u);
}

// A byte that could end the line, fake a separator or command a terminal
// is written as \xNN; everything else is raw UTF-8.
TEST(SyncPlanText, PathsKeepToOneLineAndTheirComponents) {
    const struct {
        const char* Folder;
        const char* File;
        const char* Want;
    } cases[] = {
        {"RootFolder", "a.txt", "a.txt"},
        {"A\\B", "c d.txt", "A/B/c d.txt"},
        {"A", "b\\c", "A/b\\x5cc"},
        {"A", "b/c", "A/b\\x2fc"},
        {"A", "x\x1b[2J\x7f", "A/x\\x1b[2J\\x7f"},
        {"A", "c1\xC2\x85.txt", "A/c1\\xc2\\x85.txt"},
        {"A", "bad\xFF", "A/bad\\xff"},
        {"\xE6\x97\xA5\\\xE6\x9C\xAC", "\xF0\x9F\x93\x84", "\xE6\x97\xA5/\xE6\x9C\xAC/\xF0\x9F\x93\x84"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSyncPlanText::PathOf(c.Folder, c.File), c.Want) << c.Folder << " " << c.File;
}

}  // namespace
