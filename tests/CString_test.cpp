/*
 * Pins down the behaviour of the wide string class: substrings, search and replace, trimming,
 * printf-style formatting, conversion to and from UTF-8 and narrow bytes, case mapping and number
 * parsing. Most tests run a small table of inputs and expected texts through one method. The text
 * is held as wide characters; ToUnicode writes it as UTF-8, while toChar keeps only the low byte
 * of each character, so the two differ for anything beyond ASCII. The last test shows that a
 * toChar result does not follow later changes to the string.
 */
#include "Common_Linux/CString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const char kGruesseUtf8[] = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße" as UTF-8

TEST(CString, Substrings) {
    const CString abc(L"abc");
    struct Case { CString got; const wchar_t* want; };
    // Asking for more characters than there are gives empty text, not a shortened piece: Left(5)
    // of abc is empty, and so is Mid(3, 2) of abcd. With the start 0xFFFFFFFF and a count of 1,
    // the sum wraps to 0 in 32 bits, so a range check on the sum alone would let it through.
    const Case cases[] = {
        {abc.Left(5), L""},  {abc.Left(3), L"abc"}, {abc.Left(-1), L""}, {abc.Left(0), L""},
        {abc.Right(2), L"bc"}, {abc.Right(4), L""}, {abc.Right(-1), L""},
        {CString(L"abcd").Mid(1, 2), L"bc"}, {CString(L"abcd").Mid(3, 2), L""},
        {CString(L"abcd").Mid(4, 0), L""}, {CString(L"abcd").Mid(0xFFFFFFFFu, 1), L""},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.got == c.want) << c.got.toChar();
}

TEST(CString, Find) {
    struct Case { const wchar_t* text; const wchar_t* what; int start; int want; };
    // An empty search text is found at the start position itself as long as that is not beyond the
    // end: 3 is accepted for abc, 4 is not. A negative start finds nothing, even for text at index
    // 0.
    const Case cases[] = {
        {L"abc", L"x", 0, -1},  {L"abcb", L"b", 2, 3}, {L"abc", L"", 3, 3},
        {L"abc", L"", 4, -1},   {L"abc", L"a", -1, -1}, {L"abc", L"bc", 0, 1},
        {L"abc", L"B", 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CString(c.text).Find(c.what, c.start), c.want) << c.text << " / " << c.what;
}

TEST(CString, ReplaceRestartsFromTheStart) {
    CString s(L"aabb");
    // The search begins again after each replacement: aabb becomes aab, whose new ab is replaced
    // in turn, giving aa. A single pass from left to right would stop at aab.
    s.Replace(L"ab", L"a");
    EXPECT_TRUE(s == L"aa");

    CString path(L"a\\b\\c\\d");
    path.Replace(L"\\", L"/");
    EXPECT_TRUE(path == L"a/b/c/d");
}

// Cases that would never end if replaced until none is left.
TEST(CString, ReplaceEndsWhenTheReplacementHoldsTheSearchedText) {
    struct Case { const wchar_t* text; const wchar_t* what; const wchar_t* with; const wchar_t* want; };
    const Case cases[] = {
        {L"a.b.c", L".", L"..", L"a..b..c"},
        {L"xx", L"x", L"yxy", L"yxyyxy"},
        {L"abc", L"", L"z", L"abc"},  // empty search text: unchanged
    };
    for (const auto& c : cases) {
        CString s(c.text);
        s.Replace(c.what, c.with);
        EXPECT_TRUE(s == c.want) << c.text << " / " << c.what;
    }
}

TEST(CString, Trim) {
    struct Case { const wchar_t* text; const wchar_t* want; };
    // Without an argument only spaces are removed, so the leading tab stays.
    const Case cases[] = {
        {L"  a b  ", L"a b"}, {L"a  ", L"a"}, {L"   ", L""}, {L"\ta ", L"\ta"}, {L"", L""},
    };
    for (const auto& c : cases) {
        CString s(c.text);
        s.Trim();
        EXPECT_TRUE(s == c.want) << c.text;
    }
    CString slashes(L"//a/b//");
    slashes.Trim(L'/');
    EXPECT_TRUE(slashes == L"a/b");
}

TEST(CString, FormatRewritesStringAndCharConversions) {
    CString s;
    CString x(L"x");
    s.Format(L"%s: %d %%", x.toWChar(), 5);
    EXPECT_TRUE(s == L"x: 5 %");

    // The s after the escaped percent sign is rewritten too: the format becomes %%ls, which prints
    // as %ls.
    s.Format(L"%%s");
    EXPECT_TRUE(s == L"%ls");

    s.Format(L"%c%s|%02X|%lu", L'\u00FC', L"\u00DF", 0xAB, 123456789ul);
    EXPECT_TRUE(s == L"\u00FC\u00DF|AB|123456789");

    // An argument may be the target's own text.
    s = L"self";
    s.Format(L"<%s>", s.toWChar());
    EXPECT_TRUE(s == L"<self>");
}

TEST(CString, FormatLongOutput) {
    std::wstring big(100000, L'z');
    CString s;
    s.Format(L"%s!", big.c_str());
    EXPECT_EQ(s.GetLength(), 100001);

    // One character over the limit leaves the target empty rather than cut off, so a caller can't
    // mistake a partial result for the full text.
    std::wstring huge(CString::FormatLimit + 1, L'z');
    s.Format(L"%s", huge.c_str());
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, Utf8Conversions) {
    CString s;
    s.FromUnicode(kGruesseUtf8);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_TRUE(s == L"Gr\u00FC\u00DFe");

    char out[64];
    s.ToUnicode(out);
    EXPECT_EQ(std::string(out), std::string(kGruesseUtf8));
    // Three ASCII letters take one byte each, ü and ß two each: 3 + 4 = 7 bytes for 5 characters.
    EXPECT_EQ(std::string(out).size(), 7u);

    // Decoding stops at the first invalid byte, so the valid cd behind it is dropped as well.
    s.FromUnicode("ab\xFF" "cd");
    EXPECT_TRUE(s == L"ab");
    s.FromUnicode("ab\xC3");  // incomplete sequence at the end
    EXPECT_TRUE(s == L"ab");

    EXPECT_TRUE(CString::FromUtf8("\xF0\x9F\x98\x80") == L"\U0001F600");
}

TEST(CString, ExactConversionTellsWhenBytesWereLeftOver) {
    struct Case { std::string bytes; bool exact; const wchar_t* text; };
    // The output receives the valid prefix even when the result is false, so only the return value
    // tells a full conversion from a partial one. The bytes C0 AF are an overlong form of the
    // slash and must not decode to one. The explicit length 9 keeps the zero byte and the text
    // after it in the input.
    const Case cases[] = {
        {kGruesseUtf8, true, L"Gr\u00FC\u00DFe"},
        {"", true, L""},
        {"/home/anna/P\xFF-private", false, L"/home/anna/P"},
        {"ab\xC3", false, L"ab"},
        {"over\xC0\xAFlong", false, L"over"},
        {std::string("nul\0after", 9), false, L"nul"},
    };
    for (const auto& c : cases) {
        CString out;
        EXPECT_EQ(CString::FromUtf8Exact(c.bytes, out), c.exact) << c.bytes;
        EXPECT_TRUE(out == c.text) << c.bytes;
    }
}

TEST(CString, NarrowPathKeepsLowBytes) {
    CString s(L"Gr\u00FC\u00DFe");
    EXPECT_EQ(std::string(s.toChar()), std::string("Gr\xFC\xDF" "e"));

    CString narrow;
    narrow = "\xE4";
    EXPECT_EQ(narrow.GetLength(), 1);
    EXPECT_EQ(std::string(narrow.toChar()), std::string("\xE4"));
    char out[16];
    narrow.ToUnicode(out);
    EXPECT_EQ(out[0], '\0');

    // char is signed here, so 0x80 is -128 and is widened with its sign. The stored character is
    // therefore not U+0080.
    narrow += static_cast<char>(0x80);
    EXPECT_EQ(narrow.toWChar()[1], -128);

    CString withZeroLow(L"a\u0100b");  // low byte of U+0100 is 0: the narrow text ends there
    EXPECT_EQ(std::string(withZeroLow.toChar()), "a");
    EXPECT_EQ(withZeroLow.GetAt(2), 'b');
}

TEST(CString, CaseMappingChangesObjectAndReturnsCopy) {
    CString s(L"true");
    const CString r = s.MakeUpper();
    EXPECT_TRUE(s == L"TRUE");
    EXPECT_TRUE(r == L"TRUE");
    CString g(L"\u00DCBER");
    g.MakeLower();
    EXPECT_TRUE(g == L"\u00FCber");
}

TEST(CString, ToInt) {
    struct Case { const wchar_t* text; int want; };
    // Leading blanks are skipped and parsing stops at the first character that is no digit.
    // 2147483647 is the largest 32-bit int; one more throws below instead of wrapping.
    const Case ok[] = {{L" 42", 42}, {L"12abc", 12}, {L"-7", -7}, {L"+3", 3},
                       {L"2147483647", 2147483647}};
    for (const auto& c : ok) EXPECT_EQ(CString(c.text).ToInt(), c.want) << c.text;
    EXPECT_THROW(CString(L"abc").ToInt(), std::invalid_argument);
    EXPECT_THROW(CString(L"").ToInt(), std::invalid_argument);
    EXPECT_THROW(CString(L"2147483648").ToInt(), std::out_of_range);
}

TEST(CString, ToCharBufferIsNotKeptInStepWithAssignments) {
    CString a(L"one");
    const char* p = a.toChar();
    a = L"two";
    EXPECT_STREQ(p, "one");  // still the last toChar result
    // The copy has to take the current wide text, not the narrow text left over from the earlier
    // toChar call.
    CString copy(a);
    EXPECT_STREQ(copy.toChar(), "two");
}

}  // namespace
