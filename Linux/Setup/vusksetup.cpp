// vusksetup: the owner's setup tool for the home server and the Linux
// client. One command per run; see `vusksetup --help` and vusksetup(8).
#include <cstdio>

#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupApp.h"
#include "Linux/Setup/CWifiScanner.h"

int main(int argc, char** argv) {
    CCommandRunner shell;
    CWifiScanner scanner;
    CSetupEnvironment environment;
    environment.Out = stdout;
    environment.Runner = &shell;
    environment.Scanner = &scanner;
    return CSetupApp(environment).Run(argc, argv);
}
