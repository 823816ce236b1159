/*
 * Drives CXML over small documents given as string literals, from reading and converting values to
 * changing them and saving. A place is named by a level count and up to five element names, the
 * root's first, while the element holding the value is named separately. The tests with a document
 * build a Doc, check that it loaded and then work on doc.xml. Change tests compare the printed
 * text or load the saved file again. The last test goes without a loaded document and expects
 * defaults and refusals.
 */
#include "Common/XML/CXML.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/XmlDoc.h"

namespace {

// Only stands solely in the second General, so reading it shows whether a search that fails in the
// first General moves on to the next. Twice does the same for two values of one name side by side.
const char* const ValuesFixture =
    "<Root>\n"
    "  <General>\n"
    "    <Padded>  on  </Padded>\n"
    "    <Broken>\nline</Broken>\n"
    "    <Tabbed>\tx\t</Tabbed>\n"
    "    <Twice>first</Twice>\n"
    "    <Twice>second</Twice>\n"
    "    <Empty/>\n"
    "    <Entity>a &amp; b &lt;c&gt;</Entity>\n"
    "    <Utf>Grüße</Utf>\n"
    "  </General>\n"
    "  <General><Padded>later</Padded><Only>later</Only></General>\n"
    "  <A><B><C><D><E>deep</E></D></C></B></A>\n"
    "</Root>\n";

struct ReadCase {
    // Passed on as it stands and free to differ from the length of path: one row gives 6 levels
    // with five names, others 0 and -1 with one name.
    int levels;
    const wchar_t* object;
    std::vector<const wchar_t*> path;
    const wchar_t* expected;
};

// Fills up the five name arguments. For {Root, General}, k = 0 and 1 give the names and k = 2 to 4
// give empty strings, so a row lists only the levels it uses.
CString At(const std::vector<const wchar_t*>& path, size_t k) {
    return k < path.size() ? CString(path[k]) : CString();
}

TEST(CXMLRead, ValuesByPathFirstMatchAndTrimming) {
    Doc doc(ValuesFixture);
    ASSERT_TRUE(doc.loaded);
    // Only blanks are trimmed from the ends: Padded loses its two on either side, while Broken
    // keeps its line feed and Tabbed its tabs.
    const std::vector<ReadCase> cases = {
        {2, L"Padded", {L"Root", L"General"}, L"on"},
        {2, L"Broken", {L"Root", L"General"}, L"\nline"},
        {2, L"Tabbed", {L"Root", L"General"}, L"\tx\t"},
        {2, L"Twice", {L"Root", L"General"}, L"first"},
        {2, L"Empty", {L"Root", L"General"}, L""},
        {2, L"Entity", {L"Root", L"General"}, L"a & b <c>"},
        {2, L"Utf", {L"Root", L"General"}, L"Grüße"},
        {2, L"Only", {L"Root", L"General"}, L""},  // the second General is never reached
        {2, L"Missing", {L"Root", L"General"}, L""},
        {1, L"Key", {L"Other"}, L""},
        {2, L"padded", {L"Root", L"General"}, L""},  // names are case-sensitive
        {5, L"E", {L"Root", L"A", L"B", L"C", L"D"}, L"deep"},
        {6, L"E", {L"Root", L"A", L"B", L"C", L"D"}, L"deep"},  // more than five levels: five
        {0, L"General", {L"Root"}, L""},
        {-1, L"General", {L"Root"}, L""},
    };
    for (const auto& c : cases) {
        // An absent element, a wrong root and an empty element all read as the empty string, so a
        // caller can't tell them apart by the value.
        const CString value = doc.xml.GetStringValue(c.levels, c.object, At(c.path, 0),
                                                     At(c.path, 1), At(c.path, 2),
                                                     At(c.path, 3), At(c.path, 4));
        EXPECT_EQ(value.toString(), std::wstring(c.expected)) << "object " << CString(c.object).ToUtf8();
    }
}

TEST(CXMLRead, BoolIntAndEnumConversions) {
    Doc doc(
        "<R><V>"
        "<t1>true</t1><t2>True</t2><t3>YES</t3><t4>yes</t4><t5>1</t5>"
        "<f1>no</f1><f2>0</f2><f3>on</f3><f4>2</f4><empty></empty>"
        "<i1>12abc</i1><i2>abc</i2><i3>99999999999</i3><i4> -7 </i4>"
        "<e1>C</e1><e2>c</e2><e3>A</e3>"
        "</V></R>");
    ASSERT_TRUE(doc.loaded);
    CXML& x = doc.xml;
    // The fallback is false here, so a true result can only come from the text itself.
    for (const wchar_t* name : {L"t1", L"t2", L"t3", L"t4", L"t5"})
        EXPECT_TRUE(x.GetBoolValue(2, name, false, L"R", L"V")) << CString(name).ToUtf8();
    // With true as the fallback, false shows that the text decided. Any of these words counts as a
    // plain false, even "on" and "2", and doesn't bring in the fallback.
    for (const wchar_t* name : {L"f1", L"f2", L"f3", L"f4"})
        EXPECT_FALSE(x.GetBoolValue(2, name, true, L"R", L"V")) << CString(name).ToUtf8();
    // Both fallbacks are tried because a fixed result would match one of them by chance.
    for (bool fallback : {true, false}) {
        EXPECT_EQ(x.GetBoolValue(2, L"empty", fallback, L"R", L"V"), fallback);
        EXPECT_EQ(x.GetBoolValue(2, L"none", fallback, L"R", L"V"), fallback);
        EXPECT_EQ(x.GetBoolValue(1, L"Key", fallback, L"Root"), fallback);  // other root name
    }

    // Leading digits are enough: "12abc" gives 12, while "abc" has none and gives the fallback 5.
    EXPECT_EQ(x.GetIntValue(2, L"i1", 5, L"R", L"V"), 12);
    EXPECT_EQ(x.GetIntValue(2, L"i2", 5, L"R", L"V"), 5);
    // 99999999999 is beyond a 32-bit int, whose largest value is 2147483647. The fallback comes
    // back, not a wrapped or clamped number.
    EXPECT_EQ(x.GetIntValue(2, L"i3", 5, L"R", L"V"), 5);
    EXPECT_EQ(x.GetIntValue(2, L"i4", 5, L"R", L"V"), -7);
    EXPECT_EQ(x.GetIntValue(2, L"empty", 5, L"R", L"V"), 5);

    const CString abc[] = {L"A", L"B", L"C"};
    // The result is the index of the matching text, so C gives 2. The fallback 9 is no index of
    // abc and can't be mistaken for a match.
    EXPECT_EQ(x.GetEnumValue(2, L"e1", abc, 3, 9, L"R", L"V"), 2);
    EXPECT_EQ(x.GetEnumValue(2, L"e2", abc, 3, 9, L"R", L"V"), 9);
    EXPECT_EQ(x.GetEnumValue(2, L"e1", abc, 2, 9, L"R", L"V"), 9);  // only A and B compared
    EXPECT_EQ(x.GetEnumValue(2, L"e3", abc, 0, 9, L"R", L"V"), 0);  // the first always is
    EXPECT_EQ(x.GetEnumValue(2, L"none", abc, 3, 9, L"R", L"V"), 9);
    EXPECT_EQ(x.GetEnumValue(2, L"e1", nullptr, 3, 9, L"R", L"V"), 9);
}

TEST(CXMLRead, CompareCStringCharIsExactUtf8) {
    // The literal is split before the e because a hex escape takes in all hex digits that follow;
    // joined, \x9F and e would form one escape.
    EXPECT_TRUE(CXML::CompareCStringChar(L"Größe", "Gr\xC3\xB6\xC3\x9F" "e"));
    EXPECT_FALSE(CXML::CompareCStringChar(L"Größe", "Grosse"));
    EXPECT_FALSE(CXML::CompareCStringChar(L"abc", "ABC"));
    EXPECT_FALSE(CXML::CompareCStringChar(L"abc", "abcd"));
    EXPECT_FALSE(CXML::CompareCStringChar(L"abc", nullptr));
}

TEST(CXMLChange, UpdateReplacesOnlyTheFirstExistingValue) {
    Doc doc("<R><S><K>old</K><K>other</K><Bare/><Holder><Inner>i</Inner></Holder>"
            "<Noted><!--c-->v</Noted></S></R>");
    ASSERT_TRUE(doc.loaded);
    const std::string before = doc.Printed();

    EXPECT_FALSE(doc.xml.UpdateStringValue(2, L"Missing", L"v", L"R", L"S"));
    EXPECT_FALSE(doc.xml.UpdateStringValue(2, L"K", L"v", L"R", L"Nope"));
    // Only text is replaced: the first child of these is no text, and giving
    // it a value would rename the element or rewrite the comment.
    EXPECT_FALSE(doc.xml.UpdateStringValue(2, L"Holder", L"a b", L"R", L"S"));
    // Inserting is refused as well and doesn't append a second Holder beside the first; the
    // unchanged print below covers this call too.
    EXPECT_FALSE(doc.xml.InsertStringValue(2, L"Holder", L"a b", L"R", L"S"));
    EXPECT_FALSE(doc.xml.UpdateStringValue(2, L"Noted", L"x--y", L"R", L"S"));
    EXPECT_EQ(doc.Printed(), before);  // failed updates add nothing

    // The markup characters must survive saving and loading, while the outer blanks are gone when
    // the value is read back.
    EXPECT_TRUE(doc.xml.UpdateStringValue(2, L"K", L" new & <x> ", L"R", L"S"));
    // Bare has no child at all, which is different from Holder: here the text is newly created and
    // the update succeeds.
    EXPECT_TRUE(doc.xml.UpdateStringValue(2, L"Bare", L"filled", L"R", L"S"));
    ASSERT_TRUE(doc.xml.SaveFile());

    // A second object reads the file, so the checks below see what was saved and not the tree
    // still in memory.
    CXML again;
    ASSERT_TRUE(again.LoadFile(CString::FromUtf8(doc.path)));
    EXPECT_EQ(again.GetStringValue(2, L"K", L"R", L"S"), L"new & <x>");
    EXPECT_EQ(again.GetStringValue(2, L"Bare", L"R", L"S"), L"filled");
    tinyxml2::XMLElement* s = again.GetNode(2, L"R", L"S");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->FirstChildElement("K")->NextSiblingElement("K")->GetText(), "other");
}

TEST(CXMLChange, InsertStringValueReplacesOrAppends) {
    Doc doc("<R><S/></R>");
    ASSERT_TRUE(doc.loaded);
    CXML& x = doc.xml;
    EXPECT_TRUE(x.InsertStringValue(2, L"K", L"one", L"R", L"S"));
    // K now has a non-empty value, so this call replaces it; the print at the end shows a single
    // K.
    EXPECT_TRUE(x.InsertStringValue(2, L"K", L"two", L"R", L"S"));
    EXPECT_EQ(x.GetStringValue(2, L"K", L"R", L"S"), L"two");

    // An empty value reads as absent, so the next insert appends a second
    // element behind it and reads keep finding the first, empty one.
    EXPECT_TRUE(x.InsertStringValue(2, L"E", L"", L"R", L"S"));
    EXPECT_TRUE(x.InsertStringValue(2, L"E", L"set", L"R", L"S"));
    EXPECT_EQ(x.GetStringValue(2, L"E", L"R", L"S"), L"");
    EXPECT_FALSE(x.InsertStringValue(2, L"K", L"v", L"R", L"Missing"));

    EXPECT_EQ(doc.Printed(), "<R>\n    <S>\n        <K>two</K>\n        <E></E>\n"
                             "        <E>set</E>\n    </S>\n</R>\n");
}

TEST(CXMLChange, NamesTheParserWouldRejectAreNeverWritten) {
    Doc doc("<R/>");
    ASSERT_TRUE(doc.loaded);
    for (const wchar_t* bad : {L"", L"1st", L"a b", L"a<b", L"a&b", L"-x", L"a/b"}) {
        EXPECT_FALSE(doc.xml.InsertStringValue(1, bad, L"v", L"R")) << CString(bad).ToUtf8();
        // The bad name is also the last path level, the same form that adds a child when the name
        // is valid.
        EXPECT_FALSE(doc.xml.InsertNode(2, bad, L"R", bad)) << CString(bad).ToUtf8();
    }
    // Digits, dots and hyphens are accepted after the first character, and so are letters outside
    // ASCII. Loading the saved file again shows that the parser takes the name.
    EXPECT_TRUE(doc.xml.InsertStringValue(1, L"Größe_1.a-b", L"v", L"R"));
    ASSERT_TRUE(doc.xml.SaveFile());
    CXML again;
    ASSERT_TRUE(again.LoadFile(CString::FromUtf8(doc.path)));
    EXPECT_EQ(again.GetStringValue(1, L"Größe_1.a-b", L"R"), L"v");
}

struct LandingCase {
    const char* what;
    int levels;
    const wchar_t* node;
    std::vector<const wchar_t*> path;
    bool added;
    const char* parentOfNew;  // element that must hold the new child ("" when none)
};

TEST(CXMLChange, InsertNodeLandingRules) {
    // The child goes under the deepest element found: Root/A/Gone/X gets as far as A, so X lands
    // there. A path of two or four levels that is found whole adds nothing, while a whole path of
    // five adds under D.
    const std::vector<LandingCase> cases = {
        {"new child of the root", 2, L"X", {L"Root", L"X"}, true, "Root"},
        {"already there", 2, L"A", {L"Root", L"A"}, false, ""},
        {"one level never adds", 1, L"X", {L"Root"}, false, ""},
        {"wrong root", 2, L"X", {L"Other", L"X"}, false, ""},
        {"empty test level", 3, L"X", {L"Root", L"A", L""}, true, "A"},
        {"missing middle lands higher", 4, L"X", {L"Root", L"A", L"Gone", L"X"}, true, "A"},
        {"full path of four", 4, L"X", {L"Root", L"A", L"B", L"C"}, false, ""},
        {"full path of five", 5, L"X", {L"Root", L"A", L"B", L"C", L"D"}, true, "D"},
        {"own name blocks", 3, L"A", {L"Root", L"A", L""}, false, ""},
        {"later sibling blocks", 3, L"Z", {L"Root", L"A", L""}, false, ""},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh document, since a child added by one row could block or move the
        // insert of the next.
        Doc doc("<Root><A><B><C><D/></C></B></A><Z/></Root>");
        ASSERT_TRUE(doc.loaded);
        EXPECT_EQ(doc.xml.InsertNode(c.levels, c.node, At(c.path, 0), At(c.path, 1),
                                     At(c.path, 2), At(c.path, 3), At(c.path, 4)),
                  c.added)
            << c.what;
        if (!c.added) continue;
        const std::string name = CString(c.node).ToUtf8();
        tinyxml2::XMLDocument check;
        ASSERT_TRUE(doc.xml.SaveFile());
        ASSERT_EQ(check.LoadFile(doc.path.c_str()), tinyxml2::XML_SUCCESS);
        const tinyxml2::XMLElement* parent = nullptr;
        // Follows first children only, which is the chain Root, A, B, C, D. A parent off that
        // chain, such as Z, would not be found.
        for (auto* e = check.RootElement(); e; e = e->FirstChildElement()) {
            if (std::string(e->Name()) == c.parentOfNew) parent = e;
        }
        ASSERT_NE(parent, nullptr) << c.what;
        // The new element is expected behind the existing children, so under Root it comes after
        // Z.
        EXPECT_STREQ(parent->LastChildElement()->Name(), name.c_str()) << c.what;
    }
}

TEST(CXMLChange, InsertNodeTwiceAddsOnce) {
    Doc doc("<Root/>");
    ASSERT_TRUE(doc.loaded);
    EXPECT_TRUE(doc.xml.InsertNode(2, L"X", L"Root", L"X"));
    EXPECT_FALSE(doc.xml.InsertNode(2, L"X", L"Root", L"X"));
    EXPECT_EQ(doc.Printed(), "<Root>\n    <X/>\n</Root>\n");
}

TEST(CXMLChange, NothingWorksBeforeADocumentIsThere) {
    TempDir dir;
    CXML x;
    EXPECT_EQ(x.GetNode(1, L"R"), nullptr);
    EXPECT_EQ(x.GetStringValue(1, L"K", L"R"), L"");
    EXPECT_EQ(x.GetIntValue(1, L"K", 3, L"R"), 3);
    EXPECT_FALSE(x.UpdateStringValue(1, L"K", L"v", L"R"));
    EXPECT_FALSE(x.InsertStringValue(1, L"K", L"v", L"R"));
    EXPECT_FALSE(x.InsertNode(2, L"K", L"R", L"K"));
    EXPECT_FALSE(x.SaveFile());

    // The root is never closed, so loading fails. The failed loads must leave the object as
    // unusable as it was before them.
    dir.WriteFile("broken.xml", "<R><K>v</K>");
    EXPECT_FALSE(x.LoadFile(CString::FromUtf8(dir.Path() + "/broken.xml")));
    EXPECT_FALSE(x.LoadFile(CString::FromUtf8(dir.Path() + "/missing.xml")));
    EXPECT_FALSE(x.LoadFile(CString::FromUtf8(dir.Path())));
    EXPECT_EQ(x.GetStringValue(1, L"K", L"R"), L"");
    EXPECT_FALSE(x.InsertStringValue(1, L"K", L"v", L"R"));
    EXPECT_FALSE(x.SaveFile());
    // The refused save left the broken file's bytes alone.
    EXPECT_EQ(dir.ReadFile("broken.xml"), "<R><K>v</K>");
}

}  // namespace
