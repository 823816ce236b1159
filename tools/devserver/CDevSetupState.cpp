/*
 * Records the one setup that may be accepted and builds the configuration that results from it.
 * Accept tests and sets the flag under one lock, so of two simultaneous calls just one succeeds.
 * Served touches no member and works on a copy, leaving Base unchanged.
 */
#include "tools/devserver/CDevSetupState.h"

#include <filesystem>
#include <system_error>

bool CDevSetupState::InitialSetupDone() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Done;
}

bool CDevSetupState::Accept(const CDevAcceptedSetup& Accepted) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Done) return false;
    Done = true;
    Configuration = Accepted;
    return true;
}

std::optional<CDevAcceptedSetup> CDevSetupState::Accepted() const {
    std::lock_guard<std::mutex> guard(Lock);
    // Returns a copy made under the lock. It is empty until Accept succeeds, even when the
    // settings already marked the setup as done.
    return Configuration;
}

CDevServerConfig CDevSetupState::Served(const CDevServerConfig& Base,
                                        const CDevAcceptedSetup& Accepted) {
    CDevServerConfig served = Base;
    CDevProject project;
    project.Name = Accepted.Projectname;
    project.Folder = Base.StateFolder;
    project.Folder += L"/configured-project";  // never a name from the request
    // A failure to create the folder is not reported; the project is added either way.
    std::error_code ignored;
    std::filesystem::create_directories(project.Folder.ToUtf8(), ignored);
    served.Projects.push_back(project);
    CDevUser user;
    user.Name = Accepted.Username;
    user.Password = Accepted.UserPassword;
    user.Projects.push_back(Accepted.Projectname);
    served.Users.push_back(user);
    return served;
}
