// The fixture of the protocol object's tests against a fake server on the
// loopback address: a project "Docs" of user "anna", a queue recorder for
// what is posted, and the failed-login pause recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "support/FakeLoginServer.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

using NetworkMessages = std::vector<QueueRecorder::Message>;

// Opens the connection's transmit buffer for the tests.
class TestNetwork : public CNetzwerkHandling {
public:
    std::uint8_t* TXBuffer() { return Connection().TX(); }
};

// The last failed-login pause asked for (-1: none).
inline std::atomic<int> LastPause{-1};
inline void RecordPause(int Milliseconds) { LastPause = Milliseconds; }

inline int Count(const NetworkMessages& All, unsigned long ID) {
    return static_cast<int>(std::count_if(All.begin(), All.end(),
                                           [ID](const auto& m) { return m.ID == ID; }));
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        UseDirectLoopback();
        Config.RelayMachineIdentifier = L"RASPI-7";
        RunState.Route.NewServerIP.Empty();
        CClientEnvironment::Process().Timing().SetFailedLoginPause(RecordPause);
        LastPause = -1;
        Project.Projectname = L"Docs";
        Project.Ready = true;
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
        Config.RelayService = false;
    }

    std::unique_ptr<TestNetwork> Connect(int Port) {
        bool ready = false;
        auto network = LoopbackNetwork<TestNetwork>(Port, Server.GlobalKey, Queue.Dialog, ready);
        EXPECT_TRUE(ready);
        return network;
    }

    bool LoginDocs(TestNetwork& Network, CString& Hash, const CString& Password = L"s3cret!") {
        return Network.Login({L"Docs", L"Project1", L"anna", Password, L"laptop"},
                             CConnectionRole::Project, Hash, &Project);
    }

    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    FakeLoginServer Server;
    CProject Project;
};

// The catalogue's lines of a log, without the detail lines that follow
// them ("Exchange with ...", "Connecting to ...", "Relay lookup ...").
inline std::vector<std::string> CatalogueLines(const std::vector<std::string>& Lines) {
    std::vector<std::string> kept;
    for (const auto& line : Lines)
        if (line.rfind("Exchange with ", 0) != 0 && line.rfind("Connecting to ", 0) != 0 &&
            line.rfind("Relay lookup", 0) != 0)
            kept.push_back(line);
    return kept;
}
