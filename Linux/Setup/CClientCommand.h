// `vusksetup client`: installs vuskclient on this PC from the delivered
// client files (in the working folder, or in the package's folder), in
// three steps the owner calls one after the other: -configure
// (CClientConfigure), -install and -update (CClientInstall). They need root
// for their writes and commands but do not test for it: a refused write
// says so. Every absolute path lives under the root prefix and every
// command goes through the runner, so tests run them in a folder.
#pragma once

class CSetupContext;

class CClientCommand {
public:
    // Whether the sub-command (or a help request) was recognised.
    static bool Run(CSetupContext& Context);
};
