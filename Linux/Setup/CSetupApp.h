// The frame of vusksetup: one invocation runs one command and ends with
// status 0, whatever happened, except that an argument which is not valid
// UTF-8 is refused before anything runs (status 2): taken cut short at its
// first bad byte it would configure a server with the wrong name or
// password. Start-up: a UTF-8 locale (en_US.UTF-8, else C.UTF-8), the
// exact conversion of every argument and the banner; without
// arguments only the general help (no network request); with arguments the
// message catalogue, the run identifier, the release check against the
// vendor web service and the OpenSSL check; then --help, --version or the
// command, which runs only when the release was confirmed; the general help
// when nothing was recognised. Everything goes to the environment's output;
// nothing is logged.
#pragma once

#include <string>

#include "Linux/Setup/CSetupChecks.h"
#include "Linux/Setup/CSetupContext.h"

class CSetupApp {
public:
    static constexpr double ProgramVersion = 6.21;
    static constexpr int ExitUsage = 2;

    explicit CSetupApp(const CSetupEnvironment& Environment) : Environment(Environment) {}

    int Run(int argc, const char* const* argv);

    static void PrintHelp(const CSetupContext& Context);

private:
    static void SelectLocale();
    // The line that refuses argv[Index]; a value is never shown.
    static std::string RefusedArgument(const char* const* argv, int Index);
    // Steps 10 and 11: whether a command (or --help/--version) was recognised.
    bool Dispatch(CSetupContext& Context, const CSetupChecks::VersionResult& Version,
                  bool& ShowHelp);

    CSetupEnvironment Environment;
};
