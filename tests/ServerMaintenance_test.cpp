// The maintenance commands, client against the loopback home server:
// deleting a file on the server (0x34) and changing the user's password
// (0x41) until it reaches the configuration file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Crypto/UserPassword.h"
#include "Common_Linux/CTempFolder.h"
#include "Linux/Client/MessageCallback.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"
#include "support/UploadStand.h"

namespace fs = std::filesystem;

namespace {

// --- Deletions on the server ----------------------------------------------------

TEST_F(UploadTest, DeleteServerFile) {
    // The four paths cover the ways a deletion can end. Locked/b.txt may not be deleted, and
    // Sub/Folder.txt is itself a folder because a file lies beneath it, so a request that names it
    // as a file cannot succeed.
    Server.WriteProjectFile("Docs", "a.txt", "a");
    Server.WriteProjectFile("Docs", "Locked/b.txt", "b");
    Server.WriteProjectFile("Docs", "Sub/Folder.txt/keep", "c");
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    struct Case {
        const char* Folder;
        const char* File;
        bool Result;
        const char* Remaining;  // a file that must still be there, or null
    };
    // The rows run in this order on one connection and build on each other. The second a.txt row
    // needs the first to have removed the file, and the two Folder.txt rows repeat one failure so
    // that the notices can be counted after the loop.
    const std::vector<Case> cases = {
        {"RootFolder", "a.txt", true, nullptr},
        {"RootFolder", "a.txt", true, nullptr},  // already gone
        {"Locked", "b.txt", true, "Locked/b.txt"},
        {"Sub", "Folder.txt", false, "Sub/Folder.txt/keep"},  // not a file
        {"Sub", "Folder.txt", false, "Sub/Folder.txt/keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Folder) + "/" + c.File);
        EXPECT_EQ(network->DeleteServerFile(CString::FromUtf8(c.Folder), CString::FromUtf8(c.File)),
                  c.Result);
        // A result of true does not prove that the file is gone. The Locked row expects true with
        // b.txt still in place, and only the warning in the log tells the two outcomes apart.
        if (c.Remaining) {
            EXPECT_TRUE(fs::exists(OnServer(c.Remaining)));
        }
    }
    EXPECT_FALSE(fs::exists(OnServer("a.txt")));
    // The log is taken once, after the loop, so the count of notices below covers all five calls.
    const Logs logs = Queue.Take();
    EXPECT_TRUE(HasLine(logs, LoglevelInfo,
                        "file on server deleted from project 'Docs': RootFolder/a.txt"));
    EXPECT_TRUE(
        HasLine(logs, LoglevelWarning, "Deleting server file: 'Locked/b.txt' - No write access"));
    EXPECT_TRUE(HasLine(logs, LoglevelWarning,
                        "file on server deleted from project 'Docs': 'Sub/Folder.txt' failed"));
    EXPECT_EQ(Count(logs, MessageErrorNotice), 1);  // one notice for the repeated failure
}

// --- Password change -------------------------------------------------------------

TEST_F(UploadTest, PasswordChangeReachesServerAndConfiguration) {
    // The configuration starts with the old password in encoded form, so the checks at the end can
    // tell a rewritten file from one left as it was.
    const std::string config = Dir.Path() + "/ZelvaneClient.xml";
    Dir.WriteFile("ZelvaneClient.xml",
                  "<?xml version=\"1.0\"?>\n<ZelvaneClient_Config><Project1><Userpassword>" +
                      EncryptUserpassword(L"secret").ToUtf8() +
                      "</Userpassword></Project1></ZelvaneClient_Config>\n");
    // The handler that stores the password gets only the project as its argument, so the path has
    // to be in Config before it runs.
    Config.ConfigPath = CString::FromUtf8(config);
    Server.Start();
    auto network = LoggedIn();
    ASSERT_NE(network, nullptr);
    Project.Userpassword = L"secret";
    // The new password holds a character outside ASCII, U+00E9, which takes two bytes in UTF-8. It
    // has to survive the command, the configuration file and the later login. The escape ends
    // before the w, which is no hex digit.
    Project.PasswordNew = L"n\xE9w";

    // A wrong old password, twice: one notice.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(network->ChangeUserPassword(L"wrong", L"n\xE9w", L"alice", L"Docs", &Project));
    // The right password goes over the same connection after two refusals, so a refusal must not
    // end the session.
    EXPECT_TRUE(network->ChangeUserPassword(L"secret", L"n\xE9w", L"alice", L"Docs", &Project));
    Logs logs = Queue.Take();
    EXPECT_EQ(Count(logs, MessageErrorNotice), 1);
    EXPECT_TRUE(HasLine(logs, LoglevelWarning,
                        "Change password, Project 'Docs', User name, alice failed!"));
    EXPECT_TRUE(
        HasLine(logs, LoglevelWarning, "Change password, Project 'Docs', User name, alice"));
    EXPECT_FALSE(Mentions(logs, "secret"));
    // 10007, then 10004 with the project, which the main thread stores.
    std::vector<unsigned long> order;
    // Other entries may lie between the two messages, so only their order relative to each other
    // is compared. A repeated or lacking message changes the vector and fails the test too.
    for (const auto& m : logs)
        if (m.ID == MessagePasswordChangeDone || m.ID == MessageUserPasswordChanged)
            order.push_back(m.ID);
    ASSERT_EQ(order,
              (std::vector<unsigned long>{MessagePasswordChangeDone, MessageUserPasswordChanged}));
    // The test stands in for the main thread here. Until this handler has run, the file checks
    // below have nothing new to look at.
    for (const auto& m : logs)
        if (m.ID == MessageUserPasswordChanged)
            OnMessageUserPasswordChanged(static_cast<CProject*>(m.Data));

    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must be read and write for the
    // owner alone, as the file holds a password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string saved = Dir.ReadFile("ZelvaneClient.xml");
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    // Searching for a freshly encoded value works only while encoding the same password twice
    // gives the same text.
    EXPECT_NE(saved.find(EncryptUserpassword(L"n\xE9w").ToUtf8()), std::string::npos);
    EXPECT_TRUE(Project.Userpassword == L"n\xE9w");

    network.reset();  // the next login uses the new password; the old one is refused
    EXPECT_NE(LoggedIn(Project.Userpassword.ToUtf8().c_str()), nullptr);
    EXPECT_EQ(LoggedIn("secret"), nullptr);
}

}  // namespace
