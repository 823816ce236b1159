// `vusksetup client -install`: sets up the locales and the log file of
// vuskclient (an rsyslog rule that sends its lines to
// "/var/log/vuskclient.log"), copies the program and its systemd unit into
// place, and enables and starts the service. Only the rsyslog rule can fail
// the installation; the commands' results are not examined.
//
// The rule is a line of its own, ended by a line feed, added after the
// rules a file already holds (a last line without its line feed gets one
// first), and the file is replaced atomically; a file that already
// mentions vuskclient is left as it is.
#pragma once

#include <string>

class CSetupContext;

class CClientInstall {
public:
    static const char* const RuleFile;  // "/etc/rsyslog.d/30-debugging.conf"
    static const char* const Rule;

    static void Run(const CSetupContext& Context);

private:
    // The rsyslog step; false when the rule file could not be read or written.
    static bool AddLogRule(const CSetupContext& Context);
};
