// The frame of vusksetup: one invocation runs one command and ends with
// status 0, whatever happened. Start-up: locale and the banner; without
// arguments only the general help (no network request); with arguments the
// message catalogue, the run identifier, the release check against the
// vendor web service and the OpenSSL check; then --help, --version or the
// command, which runs only when the release was confirmed; the general help
// when nothing was recognised. Everything goes to the environment's output;
// nothing is logged.
#pragma once

#include "Linux/Setup/CSetupContext.h"

class CSetupApp {
public:
    static constexpr double ProgramVersion = 6.21;

    explicit CSetupApp(const CSetupEnvironment& Environment) : Environment(Environment) {}

    int Run(int argc, const char* const* argv);

    static void PrintHelp(const CSetupContext& Context);

private:
    // Steps 10 and 11: whether a command (or --help/--version) was recognised.
    bool Dispatch(CSetupContext& Context, bool InternetOK, bool SetupAktuell, bool& ShowHelp);

    CSetupEnvironment Environment;
};
