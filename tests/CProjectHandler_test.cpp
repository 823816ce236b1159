#include "Common/Client/CProjectHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

namespace {

// What happened, in order, across all workers and pauses.
class EventLog {
public:
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(Lock);
        Events.push_back(e);
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> g(Lock);
        return Events;
    }

private:
    std::mutex Lock;
    std::vector<std::string> Events;
};

// Holds every synchronisation that reaches it until the test opens it.
class SyncGate {
public:
    void Pass() {
        std::unique_lock<std::mutex> hold(Lock);
        Reached = true;
        Changed.notify_all();
        Changed.wait(hold, [this] { return Opened; });
    }
    bool WaitReached() {
        std::unique_lock<std::mutex> hold(Lock);
        return Changed.wait_for(hold, std::chrono::seconds(60), [this] { return Reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(Lock);
        Opened = true;
        Changed.notify_all();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Reached = false;
    bool Opened = false;
};

class FakeCycle : public CProjectCycle {
public:
    FakeCycle(EventLog& log, CProject* project, int syncMs, int limitedSyncs, bool login = false,
              SyncGate* gate = nullptr)
        : Log(log), Project(project), SyncMs(syncMs), LimitedSyncs(limitedSyncs), Login(login), Gate(gate) {}
    bool Scan() override {
        Log.Add(Name() + " scan");
        return true;
    }
    bool Sync() override {
        Log.Add(Name() + " sync begins");
        if (Login) {  // as a login does: the server's address as it reports it
            Log.Add(Name() + " finds " + Config.CurrentServerIP.ToUtf8());
            Config.NewServerIP = CString::FromUtf8(Name() + "-address");
        }
        if (Gate) Gate->Pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(SyncMs));
        Project->ContinueScanAfter1Min = LimitedSyncs-- > 0;
        Log.Add(Name() + " sync ends");
        return true;
    }

private:
    std::string Name() const { return Project->Projectname.toChar(); }
    EventLog& Log;
    CProject* Project;
    int SyncMs;
    int LimitedSyncs;
    bool Login;
    SyncGate* Gate;
};

class ProjectHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        TerminateApp = false;
        ScannerActiveOnNetwork = false;
        CProjectHandler::SetPause([this](int ms) {
            if (ms >= 1000) Log.Add("pause " + std::to_string(ms));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
        });
    }
    void TearDown() override {
        Gate.Open();  // the handlers wait for their threads
        CProjectHandler::SetPause(nullptr);
    }

    CProject& AddProject(const wchar_t* name, int syncMs, int limitedSyncs = 0, bool login = false,
                         SyncGate* gate = nullptr) {
        return *StartHandler(name, [this, syncMs, limitedSyncs, login, gate](CMainDialog*, CProject* p) {
                    return std::make_unique<FakeCycle>(Log, p, syncMs, limitedSyncs, login, gate);
                }).GetProjectPointer();
    }

    // A started handler of a new project whose cycles the factory makes.
    CProjectHandler& StartHandler(const wchar_t* name, CProjectCycleFactory factory) {
        auto* project = new CProject;
        project->Projectname = name;
        project->Ready = true;
        Projects.emplace_back(project);
        auto* handler = new CProjectHandler;
        handler->SetMainDlgPointer(&Dialog);
        handler->SetProjectPointer(project);
        handler->SetCycleFactory(std::move(factory));
        Handlers.emplace_back(handler);
        handler->Start();
        return *handler;
    }

    // The workers run at idle priority: a busy machine may keep them waiting.
    bool WaitForCycles(int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int done = 0;
            for (auto& h : Handlers) done += h->CyclesCompleted();
            if (done >= count) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    EventLog Log;
    SyncGate Gate;
    CMainDialog Dialog;  // no queue: the handlers post nothing
    std::vector<std::unique_ptr<CProject>> Projects;
    std::vector<std::unique_ptr<CProjectHandler>> Handlers;  // destroyed first
};

TEST_F(ProjectHandlers, ProjectThatIsNotReadyIgnoresRequests) {
    CProject& p = AddProject(L"alpha", 0);
    p.Ready = false;
    Handlers[0]->ScanProject();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Handlers[0]->CyclesCompleted(), 0);
    p.Ready = true;
    Handlers[0]->ScanProject();
    ASSERT_TRUE(WaitForCycles(1));
    EXPECT_EQ(Handlers[0]->LastOutcome(), CCycleOutcome::Succeeded);
}

TEST_F(ProjectHandlers, OnlyOneProjectTalksToTheServerAtATime) {
    AddProject(L"alpha", 600);
    AddProject(L"beta", 600);
    Config.ScanActive = true;
    Config.CounterScanProjects = 17;
    for (auto& h : Handlers) h->ScanProject();
    ASSERT_TRUE(WaitForCycles(2));

    const auto events = Log.Get();
    std::vector<std::string> syncs;
    for (const auto& e : events)
        if (e.find("sync") != std::string::npos || e.rfind("pause", 0) == 0) syncs.push_back(e);
    // The second project waits for the first to finish, then 2 s more.
    ASSERT_EQ(syncs.size(), 5u);
    const std::string first = syncs[0].substr(0, syncs[0].find(' '));
    const std::string second = first == "alpha" ? "beta" : "alpha";
    const std::vector<std::string> want = {first + " sync begins", first + " sync ends", "pause 2000",
                                           second + " sync begins", second + " sync ends"};
    EXPECT_EQ(syncs, want);
    EXPECT_FALSE(ScannerActiveOnNetwork);
    EXPECT_FALSE(Config.ScanActive);
    EXPECT_EQ(Config.CounterScanProjects, 0);
}

// The address a login leaves in Config.NewServerIP is taken over while the
// project still holds the network, before the next project's login can
// write the field again.
TEST_F(ProjectHandlers, ServerAddressIsTakenOverBeforeTheNextProjectSyncs) {
    Config.NewServerIP.Empty();
    Config.CurrentServerIP.Empty();
    AddProject(L"alpha", 0, 0, true);
    AddProject(L"beta", 0, 0, true);
    for (auto& h : Handlers) h->ScanProject();
    ASSERT_TRUE(WaitForCycles(2));
    std::vector<std::string> found;
    for (const auto& e : Log.Get())
        if (e.find(" finds ") != std::string::npos) found.push_back(e);
    ASSERT_EQ(found.size(), 2u);
    const std::string first = found[0].substr(0, found[0].find(' '));
    const std::string second = first == "alpha" ? "beta" : "alpha";
    EXPECT_EQ(found, (std::vector<std::string>{first + " finds ", second + " finds " + first + "-address"}));
    EXPECT_EQ(Config.CurrentServerIP.ToUtf8(), second + "-address");
}

// The continuation scans again: deciding against the scan taken before the
// first cycle's transfers could undo them. No other project waits for the
// network, so it does not wait either.
TEST_F(ProjectHandlers, LimitedSynchronisationGoesOnAtOnceFromAFreshScan) {
    AddProject(L"alpha", 0, 1);
    Handlers[0]->ScanProject();
    ASSERT_TRUE(WaitForCycles(1));
    const std::vector<std::string> want = {"alpha scan", "alpha sync begins", "alpha sync ends",
                                           "alpha scan", "alpha sync begins", "alpha sync ends"};
    EXPECT_EQ(Log.Get(), want);
}

TEST_F(ProjectHandlers, RequestDuringACycleStartsTheNextOne) {
    AddProject(L"alpha", 0, 0, false, &Gate);
    Handlers[0]->ScanProject();
    ASSERT_TRUE(Gate.WaitReached());
    Handlers[0]->ScanProject();  // while the first cycle synchronises
    Gate.Open();
    ASSERT_TRUE(WaitForCycles(2));
}


// Cycles that go as a script says, one step per cycle (the last repeats);
// a gate may hold the first scan until the test opens it.
struct ScriptStep {
    bool Ok = true;
    bool Limited = false;  // stopped at the per-cycle limit
    int HeldBack = 0;
    bool Moved = true;
};

class ScriptedCycle : public CProjectCycle {
public:
    ScriptedCycle(EventLog& log, CProject* project, std::vector<ScriptStep> steps, SyncGate* gate)
        : Log(log), Project(project), Steps(std::move(steps)), ScanGate(gate) {}
    bool Scan() override {
        if (ScanGate != nullptr) std::exchange(ScanGate, nullptr)->Pass();
        Log.Add(Name() + " scan");
        return true;
    }
    bool Sync() override {
        Now = Steps[std::min(Next++, Steps.size() - 1)];
        Project->ContinueScanAfter1Min = Now.Limited;
        Log.Add(Name() + " sync");
        return Now.Ok;
    }
    int HeldBack() const override { return Now.HeldBack; }
    bool MovedFiles() const override { return Now.Moved; }

private:
    std::string Name() const { return Project->Projectname.toChar(); }
    EventLog& Log;
    CProject* Project;
    std::vector<ScriptStep> Steps;
    SyncGate* ScanGate;
    std::size_t Next = 0;
    ScriptStep Now;
};

class ScriptedProjects : public ProjectHandlers {
protected:
    CProjectHandler& AddScripted(const wchar_t* name, std::vector<ScriptStep> steps,
                                 SyncGate* gate = nullptr) {
        return StartHandler(name, [this, steps, gate](CMainDialog*, CProject* p) {
            return std::make_unique<ScriptedCycle>(Log, p, steps, gate);
        });
    }
    std::vector<std::string> EventsOf(const std::string& name) {
        std::vector<std::string> events;
        for (const auto& e : Log.Get())
            if (e.rfind(name + " ", 0) == 0 || e.rfind("pause", 0) == 0) events.push_back(e);
        return events;
    }
};

// With another project waiting for its turn the minute stays.
TEST_F(ScriptedProjects, LimitedSynchronisationWaitsAMinuteWhileAnotherProjectWaits) {
    AddScripted(L"beta", {{}}, &Gate).ScanProject();
    ASSERT_TRUE(Gate.WaitReached());  // beta has begun its cycle
    AddScripted(L"alpha", {{true, true}, {}}).ScanProject();
    ASSERT_TRUE(WaitForCycles(1));
    Gate.Open();
    ASSERT_TRUE(WaitForCycles(2));
    const std::vector<std::string> want = {"alpha scan", "alpha sync", "pause 60000", "alpha scan",
                                           "alpha sync"};
    EXPECT_EQ(EventsOf("alpha"), want);
}

// A limited cycle that moved nothing would only repeat itself at once.
TEST_F(ScriptedProjects, LimitedSynchronisationThatMovedNothingWaitsAMinute) {
    ScriptStep nothingMoved{true, true, 3, false};
    AddScripted(L"alpha", {nothingMoved, {}}).ScanProject();
    ASSERT_TRUE(WaitForCycles(1));
    const std::vector<std::string> want = {"alpha scan", "alpha sync", "pause 60000", "alpha scan",
                                           "alpha sync"};
    EXPECT_EQ(EventsOf("alpha"), want);
}

// The outcome of a request covers every cycle it ran: a failure wins over a
// file held back, which wins over success.
TEST_F(ScriptedProjects, OutcomeIsTheWorstOfTheRequestsCycles) {
    const ScriptStep limited{true, true, 0, true};
    const ScriptStep heldBack{true, false, 1, true};
    const ScriptStep failed{false, false, 0, true};
    const struct {
        std::vector<ScriptStep> Steps;
        CCycleOutcome Want;
    } cases[] = {
        {{{}}, CCycleOutcome::Succeeded},
        {{heldBack}, CCycleOutcome::HeldBack},
        {{{true, true, 2, true}, {}}, CCycleOutcome::HeldBack},  // held back in the first
        {{limited, failed}, CCycleOutcome::Failed},
        {{{false, true, 0, true}, heldBack}, CCycleOutcome::Failed},
        {{failed}, CCycleOutcome::Failed},
    };
    int expected = 0;
    for (const auto& c : cases) {
        CProjectHandler& handler = AddScripted(L"alpha", c.Steps);
        handler.ScanProject();
        ASSERT_TRUE(WaitForCycles(++expected));
        EXPECT_EQ(handler.LastOutcome(), c.Want) << "case " << expected;
    }
}

}  // namespace

namespace {

int Alarms(const std::vector<QueueRecorder::Message>& messages) {
    int alarms = 0;
    for (const auto& line : QueueRecorder::LogTexts(messages))
        alarms += line == "Current server temperature = 90 \xC2\xB0" "C";
    return alarms;
}

// The temperature watcher sleeps until a new reading is announced, then
// raises its alarms at once.
TEST(TemperatureWatcher, WakesOnANewReading) {
    Language.Load(Language_EN);
    TerminateApp = false;
    Config.CurrentServerTemperature = CNetzwerkHandling::TemperatureUnknown;
    TempDir dir;
    QueueRecorder queue(dir.Path());
    CProject project;
    project.Projectname = L"alpha";
    EventLog log;
    CProjectHandler::SetPause([](int) {});
    {
        CProjectHandler handler;
        handler.SetMainDlgPointer(&queue.Dialog);
        handler.SetProjectPointer(&project);
        handler.SetCycleFactory([&log](CMainDialog*, CProject* p) {
            return std::make_unique<FakeCycle>(log, p, 0, 0, false);
        });
        handler.Start();
        Config.CurrentServerTemperature = 90;
        StopWakeup.Notify();  // as the keep-alive thread does
        // Well within the watcher's own limit of a minute: only the wake-up
        // explains the alarms. (The watcher runs at idle priority, so a busy
        // machine may keep it waiting for a while.)
        EXPECT_TRUE(queue.WaitUntil([](const auto& messages) { return Alarms(messages) >= 3; },
                                    std::chrono::seconds(30)));
    }
    CProjectHandler::SetPause(nullptr);
    Config.CurrentServerTemperature = CNetzwerkHandling::TemperatureUnknown;
    EXPECT_EQ(Alarms(queue.Take()), 3);
}

}  // namespace
