// A fixture for tests of the protocol object against the dev server: the
// project "Docs" of user "alice" (password "secret"), with the read-only
// folders ReadOnlyFolders names, on a dev server the test starts itself;
// on the client's side a root and a temporary folder in a fresh directory,
// a direct loopback connection, no pause after a failed login, and a
// protocol object logged in as the project's own connection. A test's
// fixture derives from it and adds what it needs in its own SetUp, after
// calling this one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "support/DevServer.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

class LoggedInProject : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Root() const { return Dir.Path() + "/Docs"; }
    std::string Temp() const { return Dir.Path() + "/tmp"; }

    // A protocol object reporting to Queue, logged in to To for the project
    // with Password; null when the login is refused, or when it cannot
    // connect (the test then fails).
    std::unique_ptr<CNetzwerkHandling> LoggedInTo(DevServer& To, const char* Password = "secret");
    std::unique_ptr<CNetzwerkHandling> LoggedIn(const char* Password = "secret") {
        return LoggedInTo(Server, Password);
    }

    // Set before this SetUp runs to change the user's read-only folders.
    std::vector<std::string> ReadOnlyFolders;

    TempDir Dir;
    QueueRecorder Queue{Dir.Path()};
    DevServer Server;
    CProject Project;
};
