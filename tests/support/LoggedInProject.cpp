/*
 * Prepares the client's process-wide settings, a dev server and a project, then hands out protocol
 * objects logged in with them. LoggedInTo relies on SetUp having filled Project, but takes port
 * and global key from the server it is given.
 */
#include "support/LoggedInProject.h"

#include <filesystem>

#include "Common/CLanguage.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConfig.h"
#include "support/LoopbackClient.h"

void LoggedInProject::SetUp() {
    Language.Load(Language_EN);
    CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
    Server.AddProject("Docs");
    Server.AddUser("alice", "secret", {"Docs"}, ReadOnlyFolders);
    UseDirectLoopback();
    std::filesystem::create_directories(Root());
    std::filesystem::create_directories(Temp());
    Config.TempFolder = CString::FromUtf8(Temp());
    Project.Projectname = L"Docs";
    Project.XMLProjectname = L"Project1";
    Project.ProjectIndex = 1;
    Project.Rootpath = CString::FromUtf8(Root());
}

void LoggedInProject::TearDown() {
    // The pause setting belongs to the process, not the fixture, so it would otherwise outlast
    // this test.
    CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
}

std::unique_ptr<CNetzwerkHandling> LoggedInProject::LoggedInTo(DevServer& To,
                                                               const char* Password) {
    bool ready = false;
    auto network = LoopbackNetwork(To.Port(), CString::FromUtf8(To.Configure().GlobalKey),
                                   Queue.Dialog, ready);
    EXPECT_TRUE(ready);
    // EXPECT_TRUE records a failure but carries on, so this return keeps Login from running on an
    // unprepared socket.
    if (!ready) return nullptr;
    network->SetProjectRootpath(Project.Rootpath);
    CString hash;
    const bool in =
        network->Login({L"Docs", L"Project1", L"alice", CString::FromUtf8(Password), L"laptop"},
                       CConnectionRole::Project, hash, &Project);
    return in ? std::move(network) : nullptr;
}
