// `vusksetup client -configure`: turns the user configuration file into the
// client configuration "/etc/ZelvaneClient.xml". An existing client
// configuration is never touched. Otherwise the delivered default
// configuration is copied into place and its server, key and first project
// are filled in; the file holds the encoded global key and password, so it
// is readable by its owner only (0600), and both the copy and the update
// replace it atomically: a crash leaves no file, the default or the
// complete result, never a half-written one. A failure after the copy
// leaves the default in place, so a second run reports the configuration
// as done; both runs then say that the unfilled default may be deleted.
// The default comes from the working folder or the package's folder; the
// user configuration file is named as the first-time setup printed it (or
// relative to the working folder), and a file that cannot be loaded is
// named with the reason.
#pragma once

#include <string>

#include "Common_Linux/CString.h"

class CSetupContext;

class CClientConfigure {
public:
    static const char* const ConfigFile;   // "/etc/ZelvaneClient.xml"
    static const char* const DefaultFile;  // "ZelvaneClient_default.xml"

    static void Run(const CSetupContext& Context);

    // A local account that may own synced files: it exists and neither its
    // user nor its group is root's.
    static bool IsValidAccount(const CString& LinuxUsername);

private:
    struct Values {
        CString GlobalKeyEncrypted, Projectname, Username, PasswordEncrypted;
        CString ServerAddress, ServerListenPort, RelayServiceIdentifier;
        bool IsVM = false;
    };

    static bool ReadUserConfiguration(const CSetupContext& Context, const CString& File,
                                      Values& Read);
    static bool IsUnfilledDefault(const std::string& Path);
    static bool FillIn(const CSetupContext& Context, const Values& Read, const CString& Rootfolder,
                       const CString& LinuxUsername);
};
