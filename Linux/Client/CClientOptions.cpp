#include "Linux/Client/CClientOptions.h"

#include <cstring>

namespace {

bool TakeValue(int argc, const char* const* argv, int& i, std::string& into, std::string& error) {
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        error = std::string("option ") + argv[i] + " needs a value";
        return false;
    }
    into = argv[++i];
    return true;
}

}  // namespace

bool CClientOptions::Parse(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--config")) {
            if (!TakeValue(argc, argv, i, ConfigPath, Error)) return false;
        } else if (!std::strcmp(a, "--state-dir")) {
            if (!TakeValue(argc, argv, i, StateFolder, Error)) return false;
        } else if (!std::strcmp(a, "--temp-dir")) {
            if (!TakeValue(argc, argv, i, TempFolder, Error)) return false;
        } else if (!std::strcmp(a, "--once")) {
            Once = true;
        } else if (!std::strcmp(a, "--log-stderr")) {
            LogStderr = true;
        } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            Help = true;
        } else if (!std::strcmp(a, "--version")) {
            Version = true;
        } else {
            Error = std::string("unknown argument '") + a + "'";
            return false;
        }
    }
    return true;
}

const char* CClientOptions::Usage() {
    return "Usage: vuskclient [options]\n"
           "Keeps the project folders named in the configuration equal with the home server.\n"
           "Without options it runs as the service: a cycle ScanIntervallProjects minutes after\n"
           "the end of the previous one.\n"
           "\n"
           "  --config FILE     configuration file (default /etc/ZelvaneClient.xml)\n"
           "  --state-dir DIR   folder of the scan-result files and their baselines (default /etc)\n"
           "  --temp-dir DIR    private folder of files in transfer, emptied at start\n"
           "                    (default /var/lib/vuskclient/tmp)\n"
           "  --once            run one cycle of every project, then exit:\n"
           "                    status 0 when every cycle succeeded, 1 otherwise\n"
           "  --log-stderr      also write every log line to standard error\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Log lines go to the system log under the identity \"vuskclient\".\n";
}
