// zelvane-clientconfig: what it refuses to write, and that the secrets come
// from a private file or standard input, never from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "Common/Crypto/UserPassword.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Built only joins the path, so a tool that was not built shows up later, as exit status 127 where
// 0 or 2 is expected.
const std::string Tool = ChildProcess::Built("tools/clientconfig/zelvane-clientconfig");

// The file's permission bits; -1 when it does not exist.
int Mode(const std::string& Path) {
    // The mask keeps the set-id and sticky bits too, so a file carrying one of them would not
    // compare equal to 0600.
    struct stat info;
    return ::stat(Path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Comparing this with the written file relies on the encoding giving the same text for the same
// secret.
std::string Encoded(const char* Secret) { return EncryptUserpassword(CString::FromUtf8(Secret)).ToUtf8(); }

TEST(clientconfig, WritesOnlyACompleteConfigurationForItsOwner) {
    // The secrets hold the global key on the first line, then one password line for each project,
    // so one project needs 2 lines. "no project" therefore supplies the key alone: its line count
    // fits, and only the missing option is left to refuse.
    struct Case {
        const char* Name;
        std::vector<std::string> Leave;  // options left out of the full command line
        const char* Secrets;
        int SecretsMode;
        int Status;
        const char* Says;  // in the error output
    } cases[] = {
        {"complete", {}, "KeyOfTheServer\ns3cret\n", 0600, 0, ""},
        {"last line without line feed", {}, "KeyOfTheServer\ns3cret", 0600, 0, ""},
        {"no server", {"--server"}, "KeyOfTheServer\ns3cret\n", 0600, 2, "usage:"},
        {"no port", {"--port"}, "KeyOfTheServer\ns3cret\n", 0600, 2, "usage:"},
        {"no secrets", {"--secrets"}, "KeyOfTheServer\ns3cret\n", 0600, 2, "usage:"},
        {"no project", {"--project"}, "KeyOfTheServer\n", 0600, 2, "usage:"},
        {"secrets others may read", {}, "KeyOfTheServer\ns3cret\n", 0640, 2, "read by others"},
        {"password missing", {}, "KeyOfTheServer\n", 0600, 2, "need 2 lines"},
        {"a line too many", {}, "KeyOfTheServer\ns3cret\nmore\n", 0600, 2, "need 2 lines"},
        {"empty global key", {}, "\ns3cret\n", 0600, 2, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh folder for each case, so that a client.xml from an earlier case cannot disturb
        // the check that a refusal leaves no file.
        TempDir dir;
        const std::string out = dir.Path() + "/client.xml";
        const std::string secrets = dir.Path() + "/secrets";
        dir.WriteFile("secrets", c.Secrets);
        // Set explicitly because the mode of a newly written file depends on the umask.
        ASSERT_EQ(::chmod(secrets.c_str(), static_cast<mode_t>(c.SecretsMode)), 0);
        // Each entry is an option together with its values; leaving it out by its first element
        // drops the values too, so no stray arguments remain.
        const std::vector<std::vector<std::string>> options = {
            {"--server", "127.0.0.1"},
            {"--port", "50000"},
            {"--secrets", secrets},
            {"--project", "Docs", dir.Path() + "/Docs", "alice", "daemon"},
        };
        // --out is given in every case, so the check for the file knows where the tool would have
        // written it.
        std::vector<std::string> args = {"--out", out};
        for (const auto& option : options) {
            bool left = false;
            for (const auto& name : c.Leave) left = left || name == option.front();
            if (!left) args.insert(args.end(), option.begin(), option.end());
        }
        ChildProcess tool(Tool, args);
        ASSERT_TRUE(tool.Start());
        // A tool that hangs or dies from a signal yields -1, which matches neither expected
        // status.
        EXPECT_EQ(tool.Wait(10s), c.Status);
        EXPECT_EQ(Mode(out), c.Status == 0 ? 0600 : -1);
        // An empty Says is found at position 0, so this checks nothing for the successful cases.
        EXPECT_NE(tool.Stderr().find(c.Says), std::string::npos) << tool.Stderr();
        if (c.Status == 0) {
            const std::string written = dir.ReadFile("client.xml");
            EXPECT_NE(written.find("<GlobalKey>" + Encoded("KeyOfTheServer") + "</GlobalKey>"),
                      std::string::npos);
            EXPECT_NE(written.find("<Userpassword>" + Encoded("s3cret") + "</Userpassword>"),
                      std::string::npos);
        }
    }
}

TEST(clientconfig, TakesTheSecretsFromStandardInput) {
    TempDir dir;
    const std::string out = dir.Path() + "/client.xml";
    // The shell takes the first argument after the script as $0 and the next as $1, so both paths
    // arrive without being quoted into the script. printf turns the \n it receives into line
    // feeds: one key, then two passwords.
    ChildProcess tool("/bin/sh",
                      {"-c", "printf 'Key\\none\\ntwo\\n' | \"$0\" --out \"$1\" --server 127.0.0.1 "
                             "--port 50000 --secrets - --project A /a alice daemon "
                             "--project B /b bob daemon",
                       Tool, out});
    ASSERT_TRUE(tool.Start());
    // A pipeline ends with the status of its last command, here the tool and not printf.
    ASSERT_EQ(tool.Wait(10s), 0) << tool.Stderr();
    const std::string written = dir.ReadFile("client.xml");
    EXPECT_NE(written.find("<GlobalKey>" + Encoded("Key") + "</GlobalKey>"), std::string::npos);
    const auto first = written.find("<Userpassword>" + Encoded("one") + "</Userpassword>");
    const auto second = written.find("<Userpassword>" + Encoded("two") + "</Userpassword>");
    // Both must be found before the comparison: npos is the largest value, so a missing second
    // password would otherwise pass as coming later.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);  // in the order of the projects
}

}  // namespace
