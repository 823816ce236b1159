// `vusksetup initial_real` and `initial_vm`: the first-time setup of a home
// server. Finds the server (CServerLocator), reads its global key, remote
// password, version and identifier, tells when a server update is due,
// writes the user configuration file (CUserConfigFile) and sends the first
// project's configuration. Nothing is retried; every outcome is a printed
// line, and "unable to finish initial setup :-(" ends every failed run.
// The user configuration file stays when the server refuses afterwards.
#pragma once

#include <cstdint>

#include "Common_Linux/CString.h"

class CSetupContext;
struct CFoundServer;
struct CUserConfiguration;

class CInitialSetupCommand {
public:
    static constexpr int MaxNameLength = 30;         // project, user, password
    static constexpr int MaxPreConfigNameLength = 60;

    // Whether help was asked for or the parameters were complete and within
    // their limits (otherwise the general help follows).
    static bool RunReal(CSetupContext& Context);
    static bool RunVirtual(CSetupContext& Context);

    // The current server version of the vendor's answer ("6.21" -> 621);
    // -1 when the text is no short decimal number.
    static int CurrentVersion(const CString& Answer);

private:
    struct Parameters {
        CString Projectname, Username, Userpassword, PreConfig;
    };

    static bool Start(const CSetupContext& Context, bool Virtual);
    static bool ReadParameters(const CSetupContext& Context, bool Virtual, Parameters& Values);
    static void Run(const CSetupContext& Context, const Parameters& Values, bool Virtual);
    // Steps on the found server; each prints its own failure.
    static bool ReadServer(const CSetupContext& Context, const CFoundServer& Server,
                           CUserConfiguration& Values, std::uint8_t* Version);
    static void NoticeUpdate(const CSetupContext& Context, const std::uint8_t* Version);
    static bool ConfigureFirstProject(const CSetupContext& Context, const CFoundServer& Server,
                                      const CUserConfiguration& Values);
};
