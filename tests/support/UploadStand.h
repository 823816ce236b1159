// A project logged in to the loopback home server for upload and
// maintenance tests: the availability wait set, local files sent with
// ClientTime, and small readers of the recorded messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common_Linux/FileTime.h"
#include "support/LoggedInProject.h"
#include "support/QueueRecorder.h"

using Logs = std::vector<QueueRecorder::Message>;
constexpr std::int64_t ClientTime = 1500000000;  // the time the tests announce

inline std::string Text(std::size_t Size) {
    std::string text;
    for (int line = 0; text.size() < Size; ++line)
        text += "line " + std::to_string(line) + ": the quick brown fox\n";
    text.resize(Size);
    return text;
}

inline bool HasLine(const Logs& All, int Level, const std::string& Text) {
    return std::any_of(All.begin(), All.end(), [&](const QueueRecorder::Message& m) {
        return m.ID == MessageLog && m.Level == Level && m.Text == Text;
    });
}

inline bool Mentions(const Logs& All, const std::string& Part) {
    return std::any_of(All.begin(), All.end(), [&](const QueueRecorder::Message& m) {
        return m.Text.find(Part) != std::string::npos;
    });
}

inline long Count(const Logs& All, unsigned long ID) {
    return std::count_if(All.begin(), All.end(),
                         [&](const QueueRecorder::Message& m) { return m.ID == ID; });
}

class UploadTest : public LoggedInProject {
protected:
    void SetUp() override {
        ReadOnlyFolders = {"Locked"};
        LoggedInProject::SetUp();
        CClientEnvironment::Process().Timing().SetAvailabilityWaitLimit(5000);
    }
    void TearDown() override {
        CClientEnvironment::Process().Timing().SetAvailabilityWaitLimit(0);
        LoggedInProject::TearDown();
    }

    std::string OnServer(const std::string& Relative) const {
        return Server.ProjectFolder("Docs") + "/" + Relative;
    }

    // The local file gets ClientTime and is sent with that time and its
    // size, as a scan gives them.
    bool Send(CNetzwerkHandling& Network, const char* Folder, const char* File) {
        std::string path = Root() + "/";
        if (std::string(Folder) != "RootFolder") path += std::string(Folder) + "/";
        path += File;
        for (char& c : path) c = c == '\\' ? '/' : c;
        std::error_code error;
        if (std::filesystem::exists(path, error)) Dir.SetTime(path, ClientTime);
        const auto size = std::filesystem::file_size(path, error);
        return Network.SendFile(CString::FromUtf8(Folder), CString::FromUtf8(File),
                                FileTimes::FromUnixSeconds(ClientTime),
                                error ? 0 : static_cast<long long>(size), 0);
    }
};
