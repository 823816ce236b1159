// One synchronisation stand for every test of a suite (one dev server for
// all), with what the tests of the synchronisation read off it.
//
//   TEST_F(SharedSyncStand, Something) {
//       Stand->Put(Side::Client, "a.txt", "a", T);
//       ASSERT_TRUE(Stand->Cycle());
//       EXPECT_EQ(Count(Lines(), LoglevelWarning, "held back"), 0);
//   }
//
// Each test starts from empty folders, no baselines, no filters, conflict
// copies on, and only its own log lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/Client/CConfig.h"
#include "support/QueueRecorder.h"
#include "support/SyncStand.h"
#include "support/TempDir.h"

namespace SyncCases {

using Side = SyncStand::Side;
using Files = SyncStand::Files;
using Logs = std::vector<QueueRecorder::Message>;

inline std::string Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Log lines of Level that hold Part.
inline int Count(const Logs& Lines, int Level, const std::string& Part) {
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [&](const auto& m) {
        return m.ID == MessageLog && m.Level == Level && m.Text.find(Part) != std::string::npos;
    }));
}

// The side's ".old" file as it stands.
inline std::string BaselineText(SyncStand& S, Side Where) {
    return Read(S.StatePath(Where == Side::Client ? "VUSK_Scanresult_1_Docs.xml.old"
                                                  : "VUSK_Server_1_Docs.xml.old"));
}

}  // namespace SyncCases

class SharedSyncStand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QueueDir = new TempDir;
        Queue = new QueueRecorder(QueueDir->Path());
        Stand = new SyncStand(&Queue->Dialog);
    }
    static void TearDownTestSuite() {
        delete Stand;
        delete Queue;
        delete QueueDir;
    }
    void SetUp() override {
        Stand->Clear();
        Stand->ClearFilters();
        Config.ConflictCopies = true;
        Queue->TakeSoFar();
    }
    void TearDown() override { Config.ConflictCopies = true; }
    static SyncCases::Logs Lines() { return Queue->TakeSoFar(); }

    inline static TempDir* QueueDir = nullptr;
    inline static QueueRecorder* Queue = nullptr;
    inline static SyncStand* Stand = nullptr;
};
