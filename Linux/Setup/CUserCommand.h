// `vusksetup user <user configuration file>`: opens the server's user
// administration page in the desktop's browser, signed in with the
// project, the user and the password hash. The browser is started directly
// with the address as its only argument, never through a shell, so no
// value of the file can change what is run; every query value is
// percent-encoded (a space as %20), so none can end its field or add one.
#pragma once

#include "Common_Linux/CString.h"

class CSetupContext;
class CUserConfigFile;

class CUserCommand {
public:
    static bool Run(CSetupContext& Context);
    // The page address from the file's values; empty when a required one
    // is missing.
    static CString PageAddress(CUserConfigFile& File);
};
