// `vusksetup initial_real` and `initial_vm`: the first-time setup of a home
// server. Finds the server (CServerLocator), reads its global key, remote
// password, version and identifier, tells when a server update is due,
// writes the user configuration file (CUserConfigFile) and sends the first
// project's configuration. Nothing is retried; every outcome is a printed
// line, and "unable to finish initial setup :-(" ends every failed run.
// The user configuration file stays when the server refuses afterwards; an
// earlier file of its name is never lost but kept as "<name>.bak".
//
// The configuration request carries bytes, not characters: the values must
// fit its 231 bytes of text together with the server's key and e-mail. The
// owner's three values are checked before anything is contacted, all five
// before the user configuration file is written, and a refusal names each
// value with its byte count.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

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
    struct SizedValue {
        const char* Name;  // as the owner knows it: "-project"
        const CString& Value;
    };

    static bool ReadParameters(const CSetupContext& Context, bool Virtual, Parameters& Values);
    // Whether a configuration request with these values fits its frame;
    // otherwise prints the length message and every value's byte count.
    static bool FitsRequest(const CSetupContext& Context, std::initializer_list<SizedValue> Values);
    static void Run(const CSetupContext& Context, const Parameters& Values, bool Virtual);
    // Steps on the found server; each prints its own failure.
    static bool ReadServer(const CSetupContext& Context, const CFoundServer& Server,
                           CUserConfiguration& Values, std::uint8_t* Version);
    static void NoticeUpdate(const CSetupContext& Context, const std::uint8_t* Version);
    static bool ConfigureFirstProject(const CSetupContext& Context, const CFoundServer& Server,
                                      const CUserConfiguration& Values);
    // Path: the file's absolute path.
    static bool WriteUserFile(const CSetupContext& Context, const CUserConfiguration& Values,
                              std::string& Path);
};
