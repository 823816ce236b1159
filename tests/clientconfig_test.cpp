// zelvane-clientconfig's command line: what it refuses to write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The file's permission bits; -1 when it does not exist.
int Mode(const std::string& Path) {
    struct stat info;
    return ::stat(Path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(clientconfig, WritesOnlyACompleteConfigurationForItsOwner) {
    struct Case {
        const char* Name;
        std::vector<std::string> Leave;  // options left out of the full command line
        int Status;
    } cases[] = {
        {"complete", {}, 0},
        {"no server", {"--server"}, 2},
        {"no port", {"--port"}, 2},
        {"no global key", {"--global-key"}, 2},
        {"no project", {"--project"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string out = dir.Path() + "/client.xml";
        const std::vector<std::vector<std::string>> options = {
            {"--server", "127.0.0.1"},
            {"--port", "50000"},
            {"--global-key", "KeyOfTheServer"},
            {"--project", "Docs", dir.Path() + "/Docs", "alice", "s3cret", "daemon"},
        };
        std::vector<std::string> args = {"--out", out};
        for (const auto& option : options) {
            bool left = false;
            for (const auto& name : c.Leave) left = left || name == option.front();
            if (!left) args.insert(args.end(), option.begin(), option.end());
        }
        ChildProcess tool(ChildProcess::Built("tools/clientconfig/zelvane-clientconfig"), args);
        ASSERT_TRUE(tool.Start());
        EXPECT_EQ(tool.Wait(10s), c.Status);
        EXPECT_EQ(Mode(out), c.Status == 0 ? 0600 : -1);
        if (c.Status != 0) {
            EXPECT_NE(tool.Stderr().find("usage:"), std::string::npos);
        }
    }
}

}  // namespace
