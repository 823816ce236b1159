// `vusksetup updateserver <user configuration file>`: asks the home server
// named in the file to update its software. Prints whether the server
// accepted; the reason of a refusal is not known.
#pragma once

class CSetupContext;

class CUpdateServerCommand {
public:
    static bool Run(CSetupContext& Context);
};
