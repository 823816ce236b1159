// `vusksetup client -install` and `-update`: set vuskclient up as a
// systemd service from the delivered client files and keep its program
// current.
//
// -install sets up the locales and the log file of vuskclient (an rsyslog
// rule that sends its lines to "/var/log/vuskclient.log"), puts the program
// and its unit into place, and enables and starts the service. -update
// stops the service, replaces the program and starts it again.
//
// The delivered files are taken from the working folder, or else from the
// package's folder "/usr/share/vuskclient", so neither command depends on
// where it is run. The program is copied in one atomic step, and a copy onto
// the same file (the package's folder links to the installed program) is no
// copy: nothing to do. When the package installed the unit
// ("/lib/systemd/system/vuskclient.service"), that unit is used, and an old
// copy in "/etc/systemd/system", which would hide it, is removed; without
// the package the delivered unit is copied there. Every failure names its
// path and reason (and that root is needed, where it is) and makes the
// outcome "installation failed" / "update failed"; the results of the shell
// commands (systemctl, the rsyslog restart) are not examined.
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
    static const char* const RuleFile;       // "/etc/rsyslog.d/30-debugging.conf"
    static const char* const Rule;
    static const char* const OldUnit;        // "/etc/systemd/system/vuskclient.service"
    static const char* const PackagedUnit;   // "/lib/systemd/system/vuskclient.service"
    static const char* const EnabledLink;    // the link "systemctl enable" makes
    static const char* const DeliveredFolder;  // "/usr/share/vuskclient"

    static void Run(const CSetupContext& Context);
    static void Update(const CSetupContext& Context);

    // A delivered file: in the working folder, else in the package's
    // folder; the working folder's name when neither has it.
    static std::string DeliveredFile(const CSetupContext& Context, const char* Name);
    // The service is installed: enabled, or set up the old way (a copy of
    // the unit in /etc/systemd/system).
    static bool ServiceInstalled(const CSetupContext& Context);

private:
    // The rsyslog step; false when the rule file could not be read or written.
    static bool AddLogRule(const CSetupContext& Context);
    static void SetLocales(const CSetupContext& Context);
    // The program into /usr/bin; false (said why) when it could not be.
    static bool CopyProgram(const CSetupContext& Context);
    // The packaged unit without an old copy hiding it, or the delivered one.
    static bool PlaceUnit(const CSetupContext& Context);
};
