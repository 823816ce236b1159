/*
 * Checks an escaper that keeps printable ASCII and valid UTF-8 and turns control characters and
 * stray bytes into \x with two lowercase hex digits. One test compares exact results, the other
 * feeds in all 256 byte values.
 */
#include "Common_Linux/CEscapedText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CEscapedText, ControlsAndInvalidBytesBecomeHexEscapes) {
    struct Case {
        std::string In;
        std::string Want;
    };
    // The length 5 keeps the embedded zero, where a bare literal would end. Literals are split
    // before "e" because \x9F would otherwise take it as a further hex digit.
    const Case cases[] = {
        {"plain text, back\\slash", "plain text, back\\slash"},
        {"", ""},
        {"a\nb", "a\\x0ab"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"C1 \xC2\x85 and \xC2\x9F, not \xC2\xA0", "C1 \\xc2\\x85 and \\xc2\\x9f, not \xC2\xA0"},
        {"P\xFF-private", "P\\xff-private"},
        {"cut \xC3", "cut \\xc3"},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
        {"too high \xF4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80"},
        {"lone \x80 continuation", "lone \\x80 continuation"},
    };
    for (const auto& c : cases) EXPECT_EQ(CEscapedText::Escape(c.In), c.Want) << c.In;
}

TEST(CEscapedText, ResultHoldsNoControlAndIsStable) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const std::string once = CEscapedText::Escape(every);
    for (unsigned char c : once) EXPECT_FALSE(c < 0x20 || c == 0x7F) << int(c);
    // A backslash passes unchanged, so the \x0a made by the first pass is plain text to the
    // second.
    EXPECT_EQ(CEscapedText::Escape(once), once);  // escaping twice changes nothing more
}

}  // namespace
