// A project logged in to the loopback home server for download tests: the
// readiness wait shortened, downloads given to Owner() (another account
// when the tests run as root), files announced with ServerTime.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common_Linux/FileTime.h"
#include "support/LoggedInProject.h"
#include "support/QueueRecorder.h"

using Logs = std::vector<QueueRecorder::Message>;
constexpr std::int64_t ServerTime = 1600000000;  // the time the tests hand over

inline std::vector<std::string> ErrorLines(const Logs& All) {
    std::vector<std::string> lines;
    for (const auto& m : All)
        if (m.ID == MessageLog && m.Level == LoglevelError) lines.push_back(m.Text);
    return lines;
}

class DownloadTest : public LoggedInProject {
protected:
    void SetUp() override {
        ReadOnlyFolders = {"Locked"};
        LoggedInProject::SetUp();
        CClientEnvironment::Process().Timing().SetReadyWaitLimit(400);
        Config.StateFolder = CString::FromUtf8(Dir.Path());
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetReadyWaitLimit(0);
        LoggedInProject::TearDown();
    }

    // Logged in, with downloads given to Owner().
    std::unique_ptr<CNetzwerkHandling> LoggedIn() {
        auto network = LoggedInTo(Server);
        EXPECT_NE(network, nullptr);
        if (network) network->SetLinuxIDs(Owner(), Owner());
        return network;
    }

    // Root can give files away: they then belong to another account.
    static unsigned Owner() { return ::geteuid() == 0 ? 4321 : ::geteuid(); }

    bool Receive(CNetzwerkHandling& Network, const char* Folder, const char* File,
                 long long Size) {
        return Network.ReceiveFile(CString::FromUtf8(Folder), CString::FromUtf8(File), Size,
                                   FileTimes::FromUnixSeconds(ServerTime), 0, 0, false);
    }
};
