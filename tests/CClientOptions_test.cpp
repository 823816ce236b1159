/*
 * Feeds argument lists to CClientOptions::Parse and checks the options it produces. The tests
 * share ParseArgs, which returns the parsed options and passes Parse's result out through ok, so a
 * refused list can still be examined for its Error text.
 */
#include "Linux/Client/CClientOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Parse receives an argument count and array as main does, so the program name has to come first:
// {"--config"} arrives as two arguments.
CClientOptions ParseArgs(std::vector<const char*> args, bool& ok) {
    args.insert(args.begin(), "vuskclient");
    CClientOptions o;
    ok = o.Parse(static_cast<int>(args.size()), args.data());
    return o;
}

TEST(CClientOptions, NoArgumentsKeepTheServiceDefaults) {
    bool ok = false;
    const auto o = ParseArgs({}, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(o.ConfigPath, "/etc/ZelvaneClient.xml");
    EXPECT_EQ(o.StateFolder, "/etc");
    EXPECT_EQ(o.TempFolder, "/var/lib/vuskclient/tmp");
    EXPECT_FALSE(o.Once || o.DryRun || o.LogStderr || o.Help || o.Version);
}

TEST(CClientOptions, ReadsEveryOption) {
    bool ok = false;
    const auto o = ParseArgs(
        {"--config", "/tmp/c.xml", "--state-dir", "/tmp/s", "--temp-dir", "/tmp/t", "--dry-run",
         "--once", "--log-stderr"},
        ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(o.ConfigPath, "/tmp/c.xml");
    EXPECT_EQ(o.StateFolder, "/tmp/s");
    EXPECT_EQ(o.TempFolder, "/tmp/t");
    EXPECT_TRUE(o.Once && o.DryRun && o.LogStderr);
}

TEST(CClientOptions, ValuesAfterAnEqualsSign) {
    bool ok = false;
    // Only the first equals sign separates option from value, so the path keeps its own:
    // /tmp/a=b.xml.
    const auto o = ParseArgs({"--config=/tmp/a=b.xml", "--state-dir=/tmp/s", "--temp-dir=/tmp/t"}, ok);
    ASSERT_TRUE(ok) << o.Error;
    EXPECT_EQ(o.ConfigPath, "/tmp/a=b.xml");
    EXPECT_EQ(o.StateFolder, "/tmp/s");
    EXPECT_EQ(o.TempFolder, "/tmp/t");
}

TEST(CClientOptions, RejectsWhatItDoesNotKnow) {
    // --dry-run is refused without --once, with or without --log-stderr; ReadsEveryOption shows it
    // accepted beside --once.
    const std::vector<std::vector<const char*>> bad = {
        {"--config"}, {"--state-dir", ""}, {"--temp-dir"}, {"--bogus"}, {"extra"},
        {"--config="}, {"--configs=/tmp/c.xml"}, {"--once=yes"}, {"--dry-run"},
        {"--dry-run", "--log-stderr"}};
    for (const auto& args : bad) {
        bool ok = true;
        const auto o = ParseArgs(args, ok);
        EXPECT_FALSE(ok) << args[0];
        EXPECT_FALSE(o.Error.empty());
    }
}

}  // namespace
