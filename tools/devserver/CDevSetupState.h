// The dev server's setup state that the setup tool changes at run time:
// whether the initial setup has been done, the configuration it accepted
// (0x46). Shared by all connections; every call takes the lock.
#pragma once

#include <mutex>
#include <optional>

#include "Common_Linux/CString.h"
#include "tools/devserver/CDevServerConfig.h"
#include "tools/devserver/CDevSetupConfig.h"

struct CDevAcceptedSetup {
    CString Projectname;
    CString Username;
    CString UserPassword;
    CString AdminEmail;
};

class CDevSetupState {
public:
    explicit CDevSetupState(const CDevSetupConfig& Settings) : Done(Settings.InitialSetupDone) {}

    bool InitialSetupDone() const;
    // Takes the configuration and marks the setup done; false (nothing
    // changed) when it was done already.
    bool Accept(const CDevAcceptedSetup& Configuration);
    std::optional<CDevAcceptedSetup> Accepted() const;

    // Base with the accepted project (its folder "configured-project" in
    // the state folder, created here) and its user added.
    static CDevServerConfig Served(const CDevServerConfig& Base, const CDevAcceptedSetup& Accepted);

private:
    mutable std::mutex Lock;
    bool Done;
    std::optional<CDevAcceptedSetup> Configuration;
};
