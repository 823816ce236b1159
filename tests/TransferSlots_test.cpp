// The parallel transfer slots against the loopback home server: the route
// by size, the hand-over through the slot's own connection (10008 served by
// the real service), waiting for a free slot with keep-alives, repeated
// logins, and the end of a cycle after five failed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "Common/Client/CRunState.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/CTransferRoute.h"
#include "Common/Client/CTransferSlots.h"
#include "Common/Client/ClientGlobals.h"
#include "support/DevServer.h"
#include "support/LoggedInProject.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t FileTime = 1500000000;

// Waits, bounded, until Condition holds.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(TransferRoute, ThresholdsAtTheirBoundaries) {
    struct Case {
        long long Size;
        bool Relay;
        CTransferRoute::Way Route;
    };
    const Case cases[] = {
        {0, false, CTransferRoute::Way::ProjectConnection},
        {32767, false, CTransferRoute::Way::ProjectConnection},
        {32767, true, CTransferRoute::Way::ProjectConnection},
        {32768, false, CTransferRoute::Way::Slot},
        {32768, true, CTransferRoute::Way::Slot},
        {536870911, true, CTransferRoute::Way::Slot},
        {536870912, true, CTransferRoute::Way::WebExchange},
        {536870912, false, CTransferRoute::Way::Slot},
        {10737418239LL, false, CTransferRoute::Way::Slot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Size) + (c.Relay ? " relay" : " direct"));
        EXPECT_EQ(CTransferRoute::Choose(c.Size, c.Relay), c.Route);
    }
}

// The slots log in by themselves, with the project's record.
class TransferSlotsTest : public LoggedInProject {
protected:
    void SetUp() override {
        LoggedInProject::SetUp();
        CClientEnvironment::Process().Timing().SetSlotTiming(1ms, 5ms, 2);
        for (unsigned int i = 0; i < MaxTransferSlots; ++i) TransferFileData[i].Reset(i);
        Config.TransferSlots = 2;
        Project.KillSync = false;
        Config.GlobalKey = CString::FromUtf8(Server.Configure().GlobalKey);
        pMainDlg = &Queue.Dialog;
        Project.Username = L"alice";
        Project.Userpassword = L"secret";
        Project.ClientName = L"laptop";
        Project.LinuxUserID = ::geteuid();
        Project.LinuxGroupID = ::getegid();
    }
    void TearDown() override {
        EXPECT_TRUE(CTransferSlots::WaitUntilEnded(20s));
        for (auto& slot : TransferFileData) delete slot.pNetwork.exchange(nullptr);
        pMainDlg = nullptr;
        CClientEnvironment::Process().Timing().SetSlotTiming(0ms, 0ms, 0);
        CClientEnvironment::Process().Timing().SetSlotSessionIdleLimit(0ms);
        Config.TransferSlots = 2;
        Project.KillSync = false;
        LoggedInProject::TearDown();
    }
    void StartServer() {
        Server.Start();
        Config.ServerListenPort = Server.Port();
    }

    bool Download(const std::string& Name, long long Size, int Number) {
        CDataTransferReceiverData download;
        download.pMainDlg = &Queue.Dialog;
        download.Foldername = L"RootFolder";
        download.Filename = CString::FromUtf8(Name);
        download.Filesize = Size;
        download.WriteTime = FileTimes::FromUnixSeconds(FileTime);
        download.NumberFilesSynced = Number;
        return CTransferSlots::HandOver(&Project, [this] { ++KeepAlives; }, download);
    }
    std::vector<std::string> LogTexts() { return QueueRecorder::LogTexts(Queue.Take()); }
    static long Count(const std::vector<std::string>& Texts, const std::string& Text) {
        return std::count(Texts.begin(), Texts.end(), Text);
    }
    static long ConnectionRequests(const std::vector<QueueRecorder::Message>& Messages) {
        return std::count_if(Messages.begin(), Messages.end(), [](const QueueRecorder::Message& m) {
            return m.ID == MessageCreateNewDataTransfer;
        });
    }

    std::atomic<int> KeepAlives{0};
};

const std::string Opening = "Opening parallel connection for file transfer, slot ";
const std::string Closing = "Closing parallel connection for file transfer, slot ";

TEST_F(TransferSlotsTest, ThreeFilesInARowUseBothSlots) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(RandomBytes(40000 + i, i));
        Server.WriteProjectFile("Docs", "f" + std::to_string(i), files.back());
    }
    StartServer();
    // The server holds the first two until both have been handed over.
    Server.Freeze();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Download("f" + std::to_string(i), 40000 + i, i + 1));
    EXPECT_TRUE(TransferFileData[0].InUse && TransferFileData[1].InUse);
    Server.Thaw();
    // The third goes to whichever slot finishes first, still logged in.
    EXPECT_TRUE(Download("f2", 40002, 3));
    CTransferSlots::WaitUntilIdle([] {});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadPath(Root() + "/f" + std::to_string(i)) == files[i]) << i;
    ASSERT_TRUE(CTransferSlots::WaitUntilEnded(20s));
    const auto messages = Queue.Take();
    const auto texts = QueueRecorder::LogTexts(messages);
    // The first two start at once, the lower slot first.
    std::vector<std::string> opened;
    for (const auto& t : texts)
        if (t.rfind(Opening, 0) == 0) opened.push_back(t);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], Opening + "0");
    EXPECT_EQ(opened[1], Opening + "1");
    EXPECT_EQ(ConnectionRequests(messages), 2);
    EXPECT_EQ(Count(texts, Closing + "0") + Count(texts, Closing + "1"), 2);
}

// One slot: every file of the cycle travels on one connection and one
// login, which ends with the cycle's sessions.
TEST_F(TransferSlotsTest, OneSlotKeepsItsLoginForTheNextFiles) {
    Config.TransferSlots = 1;
    for (int i = 0; i < 4; ++i)
        Server.WriteProjectFile("Docs", "g" + std::to_string(i), RandomBytes(33000 + i, 20 + i));
    StartServer();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Download("g" + std::to_string(i), 33000 + i, i + 1));
        EXPECT_FALSE(TransferFileData[1].Running) << "only one slot is configured";
    }
    CTransferSlots::WaitUntilIdle([] {});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadPath(Root() + "/g" + std::to_string(i)), RandomBytes(33000 + i, 20 + i)) << i;
    EXPECT_TRUE(TransferFileData[0].Running);  // parked, logged in
    CTransferSlots::EndSessions();
    EXPECT_TRUE(Eventually([] { return !TransferFileData[0].Running; }));
    const auto messages = Queue.Take();
    EXPECT_EQ(ConnectionRequests(messages), 1);
    EXPECT_EQ(Count(QueueRecorder::LogTexts(messages), Closing + "0"), 1);
}

// A slot left without a file logs out by itself; the next file then gets a
// fresh connection.
TEST_F(TransferSlotsTest, IdleSlotLogsOutByItself) {
    CClientEnvironment::Process().Timing().SetSlotSessionIdleLimit(20ms);
    Server.WriteProjectFile("Docs", "a.bin", RandomBytes(40000, 31));
    Server.WriteProjectFile("Docs", "b.bin", RandomBytes(40000, 32));
    StartServer();
    EXPECT_TRUE(Download("a.bin", 40000, 1));
    EXPECT_TRUE(Eventually([] { return !TransferFileData[0].Running; }));
    EXPECT_EQ(Count(QueueRecorder::LogTexts(Queue.TakeSoFar()), Closing + "0"), 1);
    EXPECT_TRUE(Download("b.bin", 40000, 2));
    CTransferSlots::WaitUntilIdle([] {});
    EXPECT_EQ(ReadPath(Root() + "/b.bin"), RandomBytes(40000, 32));
    EXPECT_EQ(Count(LogTexts(), Opening + "0"), 1);
}

// Four slots take four files at once.
TEST_F(TransferSlotsTest, ConfiguredSlotsRunTogether) {
    Config.TransferSlots = 4;
    for (int i = 0; i < 4; ++i)
        Server.WriteProjectFile("Docs", "h" + std::to_string(i), RandomBytes(35000, 40 + i));
    StartServer();
    Server.Freeze();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Download("h" + std::to_string(i), 35000, i + 1));
    for (unsigned int k = 0; k < 4; ++k) EXPECT_TRUE(TransferFileData[k].InUse) << k;
    Server.Thaw();
    CTransferSlots::WaitUntilIdle([] {});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadPath(Root() + "/h" + std::to_string(i)), RandomBytes(35000, 40 + i)) << i;
}

// Both slots busy: the hand-over waits, keeping the project's connection
// alive, and takes the slot that comes free.
TEST_F(TransferSlotsTest, WaitsForAFreeSlotWithKeepAlives) {
    Server.WriteProjectFile("Docs", "late.bin", RandomBytes(50000, 9));
    StartServer();
    TransferFileData[0].InUse = true;
    TransferFileData[1].InUse = true;
    std::atomic<bool> handed{false};
    std::thread worker([&] { handed = Download("late.bin", 50000, 1); });
    EXPECT_TRUE(Eventually([&] { return KeepAlives >= 3; }));
    EXPECT_FALSE(handed);
    TransferFileData[1].InUse = false;  // slot 1 finished its file
    worker.join();
    EXPECT_TRUE(handed);
    TransferFileData[0].InUse = false;
    EXPECT_TRUE(Eventually([] { return !CTransferSlots::AnyInUse(); }));
    EXPECT_EQ(ReadPath(Root() + "/late.bin"), RandomBytes(50000, 9));
    EXPECT_EQ(Count(LogTexts(), Opening + "1"), 1);
}

// Two failed logins (a backup is running), a fresh connection each time,
// then the upload goes through.
TEST_F(TransferSlotsTest, LoginFailingTwiceThenSucceeding) {
    Server.AddFault(DevServer::Fault::BackupRunning, 0x10, 2);
    StartServer();
    const std::string bytes = RandomBytes(33000, 4);
    Dir.WriteFile("Docs/up.bin", bytes);
    Dir.SetTime("Docs/up.bin", FileTime);  // as the scan saw it
    CDataTransferTransmitData upload;
    upload.pMainDlg = &Queue.Dialog;
    upload.Foldername = L"RootFolder";
    upload.Filename = L"up.bin";
    upload.Filesize = static_cast<long long>(bytes.size());
    upload.WriteTime = FileTimes::FromUnixSeconds(FileTime);
    EXPECT_TRUE(CTransferSlots::HandOver(&Project, [] {}, upload));
    EXPECT_TRUE(Eventually([] { return !CTransferSlots::AnyInUse(); }));
    EXPECT_TRUE(ReadPath(Server.ProjectFolder("Docs") + "/up.bin") == bytes);
    EXPECT_FALSE(Project.KillSync);
    // One connection for the hand-over, one fresh one after each failure.
    const auto messages = Queue.Take();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QueueRecorder::Message& m) {
                                return m.ID == MessageCreateNewDataTransfer;
                            }),
              3);
}

// The logins of the two slots run at once: each refreshes the server
// addresses every connection reads (the external one after a login, the
// one dialled after a failed login). Under ThreadSanitizer this is where an
// unguarded address shows as a race.
TEST_F(TransferSlotsTest, TwoSlotsLogInAtOnce) {
    Server.Configure().ExternalIP = "192.0.2.44";
    StartServer();
    for (const char* password : {"secret", "wrong"}) {
        SCOPED_TRACE(password);
        const bool accepted = std::string(password) == "secret";
        RunState.Route.NewServerIP.Empty();
        std::unique_ptr<CNetzwerkHandling> networks[2];
        for (auto& network : networks) {
            bool ready = false;
            network = LoopbackNetwork(Server.Port(), Config.GlobalKey, Queue.Dialog, ready);
            ASSERT_TRUE(ready);
        }
        std::atomic<int> started{0};
        bool results[2] = {!accepted, !accepted};
        const auto login = [&](int Slot) {
            ++started;
            while (started < 2) std::this_thread::yield();
            CString hash;
            results[Slot] = networks[Slot]->Login(
                {L"Docs", L"Project1", L"alice", CString::FromUtf8(password), L"laptop"},
                CConnectionRole::TransferSlot, hash, &Project);
        };
        std::thread first(login, 0);
        std::thread second(login, 1);
        first.join();
        second.join();
        EXPECT_EQ(results[0], accepted);
        EXPECT_EQ(results[1], accepted);
        EXPECT_EQ(RunState.Route.NewServerIP.Get(), accepted ? L"192.0.2.44" : L"");
        EXPECT_EQ(RunState.Route.ServerIP.Get(), L"127.0.0.1");
        for (auto& network : networks) {
            if (accepted) network->Logout(&Project, CConnectionRole::TransferSlot);
        }
    }
}

TEST_F(TransferSlotsTest, FiveFailedLoginsEndTheCycle) {
    Server.AddFault(DevServer::Fault::BackupRunning, 0x10, 0);
    Server.WriteProjectFile("Docs", "never.bin", RandomBytes(40000, 5));
    StartServer();
    EXPECT_TRUE(Download("never.bin", 40000, 1));
    EXPECT_TRUE(Eventually([] { return !CTransferSlots::AnyInUse(); }));
    EXPECT_TRUE(Project.KillSync);
    EXPECT_FALSE(fs::exists(Root() + "/never.bin"));
    EXPECT_EQ(TransferFileData[0].pProject.load(), nullptr);
    const auto messages = Queue.Take();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QueueRecorder::Message& m) {
                                return m.ID == MessageCreateNewDataTransfer;
                            }),
              CTransferSlots::LoginAttempts);
    EXPECT_EQ(Count(QueueRecorder::LogTexts(messages), Closing + "0"), 1);
}

// Without anybody to create the slot's connection the hand-over fails and
// leaves the slot free.
TEST_F(TransferSlotsTest, NoQueueNoHandOver) {
    CDataTransferReceiverData download;
    download.Filename = L"x";
    download.Filesize = 40000;
    EXPECT_FALSE(CTransferSlots::HandOver(&Project, [] {}, download));
    EXPECT_FALSE(CTransferSlots::AnyInUse());
}

}  // namespace
