// An upload reads only the regular file the scan saw, reached from the
// project root without passing a link: a folder swapped for a link to a
// folder outside the project (before the decisions, or between the
// decisions and the packing, on the project's connection or on a slot), a
// file swapped for a named pipe or changed since the scan is refused with
// one Warning, counts as handled, and nothing of it reaches the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "support/QueueRecorder.h"
#include "support/SyncStand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Side = SyncStand::Side;
constexpr std::int64_t T = 1600000000;

// What the next upload does right before it opens its file; run once, on
// the thread of the upload (a slot's, or the project worker's).
std::function<void()> BeforeOpen;

void RunBeforeOpen(const CString&, const CString&) {
    if (BeforeOpen) std::exchange(BeforeOpen, nullptr)();
}

enum class Moment { AfterScan, BeforeOpen };

struct Case {
    const char* Name;
    std::size_t Size;  // above 32767 bytes the file travels on a slot
    Moment When;
    const char* Swap;    // "link": folder A becomes a link to a folder outside
                         // "pipe": A/f.bin becomes a named pipe
                         // "touch": A/f.bin gets another time
    const char* Reason;  // in the Warning
};

const Case Cases[] = {
    {"folder swapped before the decisions", 100, Moment::AfterScan, "link",
     "Not a directory"},
    {"folder swapped before the packing", 100, Moment::BeforeOpen, "link",
     "Not a directory"},
    {"folder swapped before a slot's packing", 40000, Moment::BeforeOpen, "link",
     "Not a directory"},
    {"file swapped for a pipe", 100, Moment::BeforeOpen, "pipe", "not a regular file"},
    {"file swapped for a pipe before a slot's packing", 40000, Moment::BeforeOpen, "pipe",
     "not a regular file"},
    {"file changed since the scan", 100, Moment::BeforeOpen, "touch", "changed since the scan"},
};

class UploadSource : public ::testing::Test {
protected:
    void SetUp() override {
        CClientEnvironment::Process().Timing().SetBeforeUploadOpen(RunBeforeOpen);
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetBeforeUploadOpen(nullptr);
        BeforeOpen = nullptr;
    }

    // The outside folder holds a file of the same name, size and time with
    // other bytes: whatever reached it would upload them.
    void Arrange(SyncStand& Stand, const Case& C) {
        Stand.Put(Side::Client, "A\\f.bin", std::string(C.Size, 'i'), T);
        Dir.WriteFile("outside/f.bin", std::string(C.Size, 'O'));
        Dir.SetTime("outside/f.bin", T);
    }
    void Swap(SyncStand& Stand, const std::string& What) {
        const std::string folder = Stand.Folder(Side::Client) + "/A";
        if (What == "link") {
            fs::rename(folder, Dir.Path() + "/A-moved");
            fs::create_directory_symlink(Outside(), folder);
        } else if (What == "pipe") {
            fs::remove(folder + "/f.bin");
            ASSERT_EQ(::mkfifo((folder + "/f.bin").c_str(), 0600), 0);
        } else {
            Dir.SetTime(folder + "/f.bin", T + 5);
        }
    }
    std::string Outside() const { return Dir.Path() + "/outside"; }

    TempDir Dir;
};

TEST_F(UploadSource, OnlyTheFileTheScanSawIsSent) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        TempDir queueDir;
        QueueRecorder queue(queueDir.Path());
        SyncStand stand(&queue.Dialog);
        Arrange(stand, c);
        const auto swap = [&] { Swap(stand, c.Swap); };
        if (c.When == Moment::AfterScan)
            stand.AfterScan(swap);
        else
            BeforeOpen = swap;
        EXPECT_TRUE(stand.Cycle());  // handled: the pass goes on
        EXPECT_FALSE(BeforeOpen);    // the upload was tried
        EXPECT_TRUE(stand.Tree(Side::Server).empty());
        const auto logs = queue.Take();
        const std::string warning =
            "Project 'Docs': file not sent, it is not the regular file the scan saw: 'A/f.bin' (" +
            std::string(c.Reason) + ")";
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [&](const auto& m) {
                                    return m.ID == MessageLog && m.Level == LoglevelWarning &&
                                           m.Text == warning;
                                }),
                  1)
            << warning;
        EXPECT_TRUE(fs::is_empty(stand.Folder(Side::Client) + "/../tmp"));
        fs::remove_all(Outside());
        fs::remove_all(Dir.Path() + "/A-moved");
    }
}

}  // namespace
