// The edge cases of the synchronisation decisions, each one cycle against
// the loopback home server: what moves, what stays, what the log says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Common/Client/CLogData.h"
#include "Linux/Client/CConfig.h"
#include "support/QueueRecorder.h"
#include "support/SyncStand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Side = SyncStand::Side;
using Files = SyncStand::Files;
constexpr std::int64_t T = 1600000000;

std::string Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Count(const std::vector<QueueRecorder::Message>& Logs, int Level, const std::string& Part) {
    return static_cast<int>(std::count_if(Logs.begin(), Logs.end(), [&](const auto& m) {
        return m.ID == MessageLog && m.Level == Level && m.Text.find(Part) != std::string::npos;
    }));
}

struct Case {
    const char* Name;
    std::function<void(SyncStand&)> Arrange;
    bool Result;
    std::function<void(SyncStand&, const std::vector<QueueRecorder::Message>&)> Check;
};

const Case Cases[] = {
    {"equal totals touch nothing and renew the baseline",
     [](SyncStand& s) {
         s.Put(Side::Client, "A\\a.txt", "same", T);
         s.Put(Side::Server, "A\\a.txt", "same", T);
     },
     true,
     [](SyncStand& s, const auto&) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"A\\a.txt", {"same", T}}}));
         EXPECT_EQ(Read(s.StatePath("VUSK_Scanresult_1_Docs.xml.old")),
                   Read(s.StatePath("VUSK_Scanresult_1_Docs.xml")));
         EXPECT_FALSE(fs::exists(s.StatePath("VUSK_Server_1_Docs.xml")));  // never fetched
     }},
    {"changed on both sides: the later time wins, equal times keep both",
     [](SyncStand& s) {
         s.Put(Side::Client, "later-client.txt", "client", T + 20);
         s.Put(Side::Server, "later-client.txt", "server", T + 10);
         s.Put(Side::Client, "later-server.txt", "client", T + 10);
         s.Put(Side::Server, "later-server.txt", "server", T + 20);
         s.Put(Side::Client, "same-time.txt", "client", T);
         s.Put(Side::Server, "same-time.txt", "server", T);
         s.Baseline(Side::Client, {"later-client.txt", "later-server.txt", "same-time.txt"});
         s.Baseline(Side::Server, {"later-client.txt", "later-server.txt", "same-time.txt"});
     },
     true,
     [](SyncStand& s, const auto&) {
         const Files client = s.Tree(Side::Client);
         const Files server = s.Tree(Side::Server);
         EXPECT_EQ(server.at("later-client.txt"), (SyncStand::Entry{"client", T + 20}));
         EXPECT_EQ(client.at("later-server.txt"), (SyncStand::Entry{"server", T + 20}));
         EXPECT_EQ(client.at("same-time.txt").Content, "client");
         EXPECT_EQ(server.at("same-time.txt").Content, "server");
         EXPECT_TRUE(s.FoldersEqual());  // names and times agree
     }},
    {"deleted locally and changed on the server: deleted on the server",
     [](SyncStand& s) {
         s.Put(Side::Server, "A\\gone.txt", "changed", T + 50);
         s.Put(Side::Server, "A\\stays.txt", "x", T);
         s.Put(Side::Client, "A\\stays.txt", "x", T);
         s.Baseline(Side::Client, {"A\\gone.txt", "A\\stays.txt"});
         s.Baseline(Side::Server, {"A\\gone.txt", "A\\stays.txt"});
     },
     true,
     [](SyncStand& s, const auto&) {
         EXPECT_EQ(s.Tree(Side::Server), (Files{{"A\\stays.txt", {"x", T}}}));
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"A\\stays.txt", {"x", T}}}));
     }},
    {"deleted on the server and changed locally: deleted locally",
     [](SyncStand& s) {
         s.Put(Side::Client, "gone.txt", "changed", T + 50);
         s.Baseline(Side::Client, {"gone.txt"});
         s.Baseline(Side::Server, {"gone.txt"});
     },
     true,
     [](SyncStand& s, const auto& logs) {
         EXPECT_TRUE(s.Tree(Side::Client).empty());
         EXPECT_EQ(Count(logs, LoglevelInfo, "Project 'Docs' - deleted local file: RootFolder/gone.txt"), 1);
         EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& m) {
             return m.ID == MessageLogDeletedLocalFile;
         }));
     }},
    {"newer on the client in a read-only folder: not uploaded, one Warning",
     [](SyncStand& s) {
         s.Put(Side::Client, "RO\\mine.txt", "client", T + 20);
         s.Put(Side::Server, "RO\\mine.txt", "server", T);
         s.Baseline(Side::Client, {"RO\\mine.txt"});
         s.Baseline(Side::Server, {"RO\\mine.txt"});
     },
     true,
     [](SyncStand& s, const auto& logs) {
         EXPECT_EQ(s.Tree(Side::Server).at("RO\\mine.txt").Content, "server");
         EXPECT_EQ(Count(logs, LoglevelWarning,
                         "no write access on server, file will not be updated: RO/mine.txt"),
                   1);
         EXPECT_FALSE(s.FoldersEqual());
     }},
    {"the last file of a folder deleted: the folder and emptied parents go, ~lock.tmp with them",
     [](SyncStand& s) {
         s.Put(Side::Client, "P\\Q\\R\\last.txt", "x", T);
         s.Put(Side::Client, "P\\Q\\R\\~lock.tmp", "lock", T);
         s.Put(Side::Client, "P\\keep.txt", "k", T);
         s.Put(Side::Server, "P\\keep.txt", "k", T);
         s.Baseline(Side::Client, {"P\\Q\\R\\last.txt", "P\\keep.txt"});
         s.Baseline(Side::Server, {"P\\Q\\R\\last.txt", "P\\keep.txt"});
     },
     true,
     [](SyncStand& s, const auto&) {
         EXPECT_FALSE(fs::exists(s.Folder(Side::Client) + "/P/Q"));
         EXPECT_TRUE(fs::exists(s.Folder(Side::Client) + "/P/keep.txt"));
     }},
    {"300 pending downloads: about 250, baseline kept, next cycle a minute later",
     [](SyncStand& s) {
         for (int i = 0; i < 300; ++i)
             s.Put(Side::Server, "Many\\f" + std::to_string(i) + ".txt", "n", T);
     },
     true,
     [](SyncStand& s, const auto&) {
         EXPECT_EQ(s.NumberFilesSynced(), 250);
         EXPECT_EQ(s.Tree(Side::Client).size(), 250u);
         EXPECT_FALSE(fs::exists(s.StatePath("VUSK_Scanresult_1_Docs.xml.old")));
         EXPECT_TRUE(s.Project().ContinueScanAfter1Min);
     }},
    {"a filtered server folder, with a subfolder: nothing downloaded",
     [](SyncStand& s) {
         s.AddFolderFilter("cache");
         s.Put(Side::Server, "cache\\a.txt", "c", T);
         s.Put(Side::Server, "cache\\x\\b.txt", "c", T);
         s.Put(Side::Server, "mycache\\c.txt", "c", T);
     },
     true,
     [](SyncStand& s, const auto&) {
         EXPECT_EQ(s.Tree(Side::Client), (Files{{"mycache\\c.txt", {"c", T}}}));
     }},
    {"a server name that would leave the project is refused once and fails the cycle",
     [](SyncStand& s) {
         // The server's own scan never lists such a name; a crafted one
         // arrives through its scan result, so it is planted in the folder
         // the dev server serves as a folder named with a backslash.
         s.Put(Side::Server, "ok.txt", "o", T);
         fs::create_directories(s.Folder(Side::Server) + "/..\\evil");
         std::ofstream(s.Folder(Side::Server) + "/..\\evil/x.txt") << "x";
     },
     false,
     [](SyncStand& s, const auto& logs) {
         EXPECT_EQ(Count(logs, LoglevelError, "name from server refused"), 1);
         EXPECT_FALSE(fs::exists(s.Folder(Side::Client) + "/../evil"));
     }},
};

class SyncEdgeCases : public ::testing::TestWithParam<int> {};

TEST_P(SyncEdgeCases, OneCycle) {
    const Case& c = Cases[GetParam()];
    SCOPED_TRACE(c.Name);
    TempDir queueDir;
    QueueRecorder queue(queueDir.Path());
    SyncStand stand(&queue.Dialog);
    c.Arrange(stand);
    EXPECT_EQ(stand.Cycle(), c.Result);
    c.Check(stand, queue.Take());
}

INSTANTIATE_TEST_SUITE_P(Table, SyncEdgeCases,
                         ::testing::Range(0, static_cast<int>(sizeof Cases / sizeof Cases[0])));

}  // namespace

namespace {

// A cycle with equal totals fetches no server scan; the baseline it leaves
// must still know the server's files, or a file the server deletes next
// would look new on the client and be uploaded again.
TEST(SyncAfterEqualCycle, AFileDeletedOnTheServerIsDeletedLocally) {
    SyncStand stand;
    stand.Put(Side::Client, "A\\keep.txt", "k", T);
    stand.Put(Side::Server, "A\\keep.txt", "k", T);
    stand.Put(Side::Client, "A\\gone.txt", "g", T);
    stand.Put(Side::Server, "A\\gone.txt", "g", T);
    ASSERT_TRUE(stand.Cycle());  // equal: only the baseline
    fs::remove(stand.Folder(Side::Server) + "/A/gone.txt");
    ASSERT_TRUE(stand.Cycle());
    EXPECT_EQ(stand.Tree(Side::Client), (Files{{"A\\keep.txt", {"k", T}}}));
    EXPECT_EQ(stand.Tree(Side::Server), (Files{{"A\\keep.txt", {"k", T}}}));
    EXPECT_TRUE(stand.FoldersEqual());
}

}  // namespace

namespace {

// Low disc space on the server: a Warning below the warning level, an Error
// below the error level, each with an error notice, once until the space
// has recovered.
TEST(SyncDiscSpace, WarnedOnceUntilTheSpaceRecovers) {
    Config.DiscSpaceWarningLevelRaised = false;
    Config.DiscSpaceErrorLevelRaised = false;
    TempDir queueDir;
    QueueRecorder queue(queueDir.Path());
    SyncStand stand(&queue.Dialog);
    const auto cycleWith = [&](int Free, int Round) {
        stand.Server().Stop();
        stand.Server().Configure().DiscSpace = Free;
        stand.Server().Start();
        stand.Put(Side::Server, "f" + std::to_string(Round) + ".txt", "x", T);  // hashes differ
        EXPECT_TRUE(stand.Cycle());
    };
    cycleWith(3, 1);
    cycleWith(3, 2);
    cycleWith(50, 3);
    cycleWith(7, 4);
    const auto logs = queue.Take();
    EXPECT_EQ(Count(logs, LoglevelWarning, "Disc space on server is low: 3 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelError, "Disc space on server is critical: 3 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelWarning, "Disc space on server is low: 7 %"), 1);
    EXPECT_EQ(Count(logs, LoglevelError, "critical: 7 %"), 0);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& m) { return m.ID == MessageErrorNotice; }),
              3);
    EXPECT_TRUE(Config.DiscSpaceWarningLevelRaised);
    EXPECT_FALSE(Config.DiscSpaceErrorLevelRaised);
}

}  // namespace

namespace {

// A password change asked for in the configuration is made after the run,
// also when nothing was to synchronise, and cleared once the server took it.
TEST(SyncPasswordChange, MadeAfterTheRunAndCleared) {
    TempDir queueDir;
    QueueRecorder queue(queueDir.Path());
    SyncStand stand(&queue.Dialog);
    stand.Project().PasswordOld = L"secret";
    stand.Project().PasswordNew = L"n3w-secret";
    stand.Project().ChangePassword = true;
    EXPECT_TRUE(stand.Cycle());
    EXPECT_FALSE(stand.Project().ChangePassword);
    const auto logs = queue.Take();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& m) {
        return m.ID == MessageUserPasswordChanged;
    }));
}

}  // namespace
