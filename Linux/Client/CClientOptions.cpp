/*
 * Turns the arguments into the fields of CClientOptions, stopping at the first one it cannot
 * accept and leaving the reason in Error. Parse offers each argument to TakeValue for the options
 * that carry a value, then compares it with the plain flags. Both share the index i, which
 * TakeValue moves on when the value is a separate argument. Fields set before a failure keep their
 * new values.
 */
#include "Linux/Client/CClientOptions.h"

#include <cstring>

namespace {

// The value of "--name VALUE" or "--name=VALUE" when argv[i] is that
// option: Taken tells whether it was, the result whether a value was there.
bool TakeValue(int argc, const char* const* argv, int& i, const char* name, std::string& into,
               std::string& error, bool& taken) {
    const std::size_t length = std::strlen(name);
    // The character after the name must end the argument or be '=', so "--configure" does not pass
    // for "--config". It is read only after the whole name matched, which keeps the access inside
    // the string.
    taken = std::strncmp(argv[i], name, length) == 0 &&
            (argv[i][length] == '\0' || argv[i][length] == '=');
    if (!taken) return true;
    // For "--config a.xml" at i = 1 the value is argv[2] and i becomes 2, so the loop in Parse
    // goes on at 3. The next argument is taken as it stands, even with a leading dash.
    const char* value = argv[i][length] == '=' ? argv[i] + length + 1
                        : i + 1 < argc           ? argv[++i]
                                                 : "";
    // Reached by "--config=" as well as by "--config" at the end; the field keeps its earlier
    // value.
    if (value[0] == '\0') {
        error = std::string("option ") + name + " needs a value";
        return false;
    }
    into = value;
    return true;
}

}  // namespace

bool CClientOptions::Parse(int argc, const char* const* argv) {
    // The pointers lead into this object, so TakeValue fills the fields directly and a repeated
    // option overrides the earlier one.
    const struct {
        const char* Name;
        std::string* Into;
    } valued[] = {{"--config", &ConfigPath}, {"--state-dir", &StateFolder}, {"--temp-dir", &TempFolder}};
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const auto& option : valued) {
            if (!TakeValue(argc, argv, i, option.Name, *option.Into, Error, taken)) return false;
            // Needed because i may already stand on the value, which another round would test as
            // an option name, also resetting taken.
            if (taken) break;
        }
        if (taken) continue;
        const char* a = argv[i];
        if (!std::strcmp(a, "--once")) {
            Once = true;
        } else if (!std::strcmp(a, "--dry-run")) {
            DryRun = true;
        } else if (!std::strcmp(a, "--log-stderr")) {
            LogStderr = true;
        } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            // Parsing goes on, so a bad argument after --help still makes Parse return false.
            Help = true;
        } else if (!std::strcmp(a, "--version")) {
            Version = true;
        } else {
            Error = std::string("unknown argument '") + a + "'";
            return false;
        }
    }
    // Checked after the loop, so the two options may come in either order.
    if (DryRun && !Once) {
        Error = "option --dry-run needs --once";
        return false;
    }
    return true;
}

// The defaults and exit statuses are written out by hand here: a change to the field initialisers
// or to CClientApp::ExitStatus must be repeated in this text.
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
           "                    (each also as --option=VALUE)\n"
           "  --once            run one cycle of every project, then exit\n"
           "  --dry-run         with --once: print what the cycle would do, one line per\n"
           "                    action (\"<action> <project> <path>\"), and move nothing\n"
           "  --log-stderr      also write every log line to standard error\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status with --once:\n"
           "  0   every cycle ran all its decisions and held no file back (files the\n"
           "      filters leave out do not count), or SIGTERM/SIGINT ended the client\n"
           "  1   a cycle failed (with several projects, this wins over 3)\n"
           "  3   every cycle ran, but a file was held back: a read-only server folder\n"
           "      or an upload the server refused, a name refused, a file that changed\n"
           "      while it was read or during the cycle, a conflict copy that could not\n"
           "      be made; the log names each file\n"
           "  2   usage error\n"
           "  78  the configuration is unusable (no file, not XML, no valid project)\n"
           "With --dry-run: 0 when every plan was made, 1 when one could not be.\n"
           "SIGTERM and SIGINT end the client within a second, with status 0.\n"
           "\n"
           "Log lines go to the system log under the identity \"vuskclient\"; with --once,\n"
           "on a terminal, or when the system log cannot be reached, also to standard error.\n"
           "With --once and standard error on a terminal, a status line shows the progress.\n";
}
