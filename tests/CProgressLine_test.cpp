// The text of the progress line a terminal shows during --once.
#include "Linux/Client/CProgressLine.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, TextNamesProjectStepsBytesAndRate) {
    // Units step by 1024, and plain bytes have no decimals: 1023 stays B, while 49152 / 1024 is
    // 48.0 KiB and, over 0.5 s, 96.0 KiB/s. Zero seconds give a rate of 0 instead of a division.
    const struct {
        std::size_t Done, Planned;
        long long Bytes;
        double Seconds;
        const char* Want;
    } cases[] = {
        {0, 250, 0, 0.0, "Docs: 0 of 250 files, 0 B, 0 B/s"},
        {12, 250, 49152, 0.5, "Docs: 12 of 250 files, 48.0 KiB, 96.0 KiB/s"},
        {1, 1, 1023, 1.0, "Docs: 1 of 1 files, 1023 B, 1023 B/s"},
        {3, 9, 3LL << 30, 2.0, "Docs: 3 of 9 files, 3.0 GiB, 1.5 GiB/s"},
        {5, 5, 5767168, 4.0, "Docs: 5 of 5 files, 5.5 MiB, 1.4 MiB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CProgressLine::Text("Docs", c.Done, c.Planned, c.Bytes, c.Seconds), c.Want);
}

}  // namespace
