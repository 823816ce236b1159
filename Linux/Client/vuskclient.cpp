// vuskclient: keeps the project folders of this machine equal with the home
// server. Without arguments it runs as the service.
#include <cstdio>

#include "Linux/Client/CClientApp.h"
#include "Linux/Client/CClientOptions.h"

int main(int argc, char** argv) {
    CClientOptions options;
    if (!options.Parse(argc, argv)) {
        std::fprintf(stderr, "vuskclient: %s\n\n%s", options.Error.c_str(), CClientOptions::Usage());
        return CClientApp::ExitUsage;
    }
    if (options.Help) {
        std::fputs(CClientOptions::Usage(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("vuskclient %s\n", CClientApp::Version);
        return 0;
    }
    CClientApp::InstallSignalHandlers();
    const int status = CClientApp(options).Run();
    std::fflush(nullptr);
    std::_Exit(status);  // detached worker threads may still hold global objects
}
