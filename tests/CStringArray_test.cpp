/*
 * Checks that the string list hands entries back in the order they were added and that sorting
 * reorders them by the MD5 digest of their UTF-8 bytes. Contents reads a whole list through
 * GetCount and GetAt, and the tests compare that snapshot with an expected vector. The digest
 * order is checked against digests computed on the spot with CMD5Generator and against a fixed
 * order. Reads past the end must give empty text, before the first Add as well as after Clear.
 */
#include "Common/Client/CStringArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Common/Crypto/CMD5Generator.h"

namespace {

std::vector<std::string> Contents(const CStringArray& list) {
    std::vector<std::string> texts;
    for (unsigned int i = 0; i < list.GetCount(); ++i) texts.push_back(list.GetAt(i).ToUtf8());
    return texts;
}

TEST(CStringArray, KeepsInsertionOrderAndAnswersOutOfRangeWithEmptyText) {
    CStringArray list;
    EXPECT_TRUE(list.GetAt(0).IsEmpty());
    list.Add(L"one");
    list.Add(L"two");
    list.Add(L"three");
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(list.GetAt(1).ToUtf8(), "two");  // going back after a walk
    EXPECT_TRUE(list.GetAt(3).IsEmpty());
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(list.GetAt(0).IsEmpty());
    list.Add(L"again");
    EXPECT_EQ(Contents(list), std::vector<std::string>{"again"});
}

TEST(CStringArray, SortsByDigestOfTheUtf8Form) {
    const std::vector<std::string> names = {"Docs", "Bilder", "Über", "a", "b", "c",
                                            "report.docx", "2024", "Zürich", "x y"};
    // The digest stands first in the pair, so std::sort orders by digest text and looks at the
    // name only when two digests are equal.
    std::vector<std::pair<std::string, std::string>> byDigest;
    CMD5Generator md5;
    CStringArray list;
    for (const auto& name : names) {
        list.Add(CString::FromUtf8(name));
        byDigest.push_back({md5.Generate(CString::FromUtf8(name)).ToUtf8(), name});
    }
    std::sort(byDigest.begin(), byDigest.end());
    std::vector<std::string> expected;
    for (const auto& entry : byDigest) expected.push_back(entry.second);

    list.SortAscendingMD5();
    EXPECT_EQ(Contents(list), expected);
    list.Add(L"last");  // the list still ends where it should
    EXPECT_EQ(list.GetAt(list.GetCount() - 1).ToUtf8(), "last");
}

// Names added in their UTF-8 form take the same places, by the digests of
// their bytes (order from Python's hashlib).
TEST(CStringArray, Utf8NamesAreSortedByTheDigestsOfTheirBytes) {
    CStringArray list;
    // The literal is split before "ber" because a hex escape takes in all hex digits that follow
    // it, and b and e would join \x9C.
    for (const char* name : {"Docs", "Bilder", "\xC3\x9C" "ber", "a", "b", "c", "report.docx",
                             "2024", "Z\xC3\xBC" "rich", "x y"})
        list.AddUtf8(name);
    list.SortAscendingMD5();
    // A literal order keeps this test independent of CMD5Generator, which the test above relies on
    // for its expected result.
    const std::vector<std::string> expected = {
        "2024", "a", "Z\xC3\xBC" "rich", "c", "Bilder", "b", "Docs", "report.docx", "x y",
        "\xC3\x9C" "ber"};
    std::vector<std::string> bytes;
    for (unsigned int i = 0; i < list.GetCount(); ++i) bytes.push_back(list.GetUtf8At(i));
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(Contents(list), expected);  // the text form of the same entries
    EXPECT_TRUE(list.GetUtf8At(list.GetCount()).empty());
}

TEST(CStringArray, SortingFewerThanTwoEntriesChangesNothing) {
    CStringArray list;
    list.SortAscendingMD5();
    EXPECT_EQ(list.GetCount(), 0u);
    list.Add(L"only");
    list.SortAscendingMD5();
    EXPECT_EQ(Contents(list), std::vector<std::string>{"only"});
}

}  // namespace
