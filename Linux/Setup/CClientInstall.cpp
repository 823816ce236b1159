/*
 * Installs or updates the client as a systemd service. Run is a chain of steps tied by installOK:
 * log rule, program, unit, then enabling and starting, where a failed step skips the rest. Update
 * stops the service, replaces the program and starts the service again whatever came of the copy.
 * Both use CopyProgram and PlaceUnit, which print their own reasons and return just success or
 * failure.
 */
#include "Linux/Setup/CClientInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common_Linux/CAtomicFile.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupFiles.h"

const char* const CClientInstall::RuleFile = "/etc/rsyslog.d/30-debugging.conf";
const char* const CClientInstall::Rule =
    "if $programname == 'vuskclient' then /var/log/vuskclient.log";
const char* const CClientInstall::OldUnit = "/etc/systemd/system/vuskclient.service";
const char* const CClientInstall::PackagedUnit = "/lib/systemd/system/vuskclient.service";
const char* const CClientInstall::EnabledLink =
    "/etc/systemd/system/multi-user.target.wants/vuskclient.service";
const char* const CClientInstall::DeliveredFolder = "/usr/share/vuskclient";

namespace {

const char* const Program = "/usr/bin/vuskclient";
const char* const UnitName = "vuskclient.service";
const char* const PackagedLocales = "/usr/share/vuskclient/SetLocales";
constexpr mode_t RuleFileMode = 0644;
constexpr mode_t ProgramMode = 0755;
constexpr mode_t UnitMode = 0644;

// stat follows links, so a link without its target counts as missing here; IsLink and
// IsRegularFile look at the entry itself.
bool Exists(const std::string& Path, bool Directory) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false;
    return !Directory || S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link is not a regular file here. PlaceUnit thereby does not remove a link at the old unit's
// path, such as the one to /dev/null that systemctl mask creates.
bool IsRegularFile(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file; false when it cannot be read.
bool ReadWhole(const std::string& Path, std::string& Text) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char piece[4096];
    ssize_t got;
    while ((got = ::read(fd, piece, sizeof piece)) > 0) Text.append(piece, static_cast<std::size_t>(got));
    ::close(fd);
    // read gives 0 at the end of the file and -1 on an error. After an error Text may hold just a
    // first part, so AddLogRule must not write it back.
    return got == 0;
}

}  // namespace

std::string CClientInstall::DeliveredFile(const CSetupContext& Context, const char* Name) {
    const std::string here = Context.Path(Name);
    if (Exists(here, false)) return here;
    const std::string packaged = Context.SystemPath((std::string(DeliveredFolder) + "/" + Name).c_str());
    return Exists(packaged, false) ? packaged : here;
}

bool CClientInstall::ServiceInstalled(const CSetupContext& Context) {
    // Wider than the test in Run: an old unit file without the link counts as installed here, yet
    // -install still goes on and PlaceUnit deals with the file.
    return IsLink(Context.SystemPath(EnabledLink)) || IsRegularFile(Context.SystemPath(OldUnit));
}

void CClientInstall::Run(const CSetupContext& Context) {
    if (IsLink(Context.SystemPath(EnabledLink)))
        return Context.Print("Client is already installed -> use 'update' to install a newer version");
    Context.Print("configuring locales...");
    SetLocales(Context);
    Context.Print("checking for rsyslog...");
    if (Exists(Context.SystemPath("/etc/rsyslog.d"), true)) {
        Context.Print("rsyslog found");
    } else {
        Context.Print("trying to install rsyslog...");
        Context.Runner().Run("apt-get install rsyslog -y");
    }
    Context.Print("configuring rsyslog...");
    bool installOK = AddLogRule(Context);
    // The restart follows the new rule, since rsyslog reads its rules when it starts.
    if (installOK) {
        Context.RunSteps({{"restarting rsyslog...", "service rsyslog restart"}});
        Context.Print("copying executable...");
        installOK = CopyProgram(Context);
    }
    if (installOK) {
        Context.Print("copying service definitions...");
        installOK = PlaceUnit(Context);
    }
    if (installOK) {
        Context.RunSteps({
            {"enabling service...", "systemctl enable vuskclient.service"},
            {"starting service...", "systemctl start vuskclient.service"},
        });
    }
    Context.Print(installOK ? "installation successful" : "installation failed");
}

void CClientInstall::Update(const CSetupContext& Context) {
    // Disabling removes the link to the unit and enabling makes it anew. This matters when
    // PlaceUnit removes the old copy in between: the new link then leads to the packaged unit.
    Context.RunSteps({
        {"stopping VUSK service...", "systemctl stop vuskclient.service"},
        {"disabling VUSK service...", "systemctl disable vuskclient.service"},
    });
    Context.Print("updating VUSK client...");
    // Whatever happens to the program, the service is started again.
    const bool updated = CopyProgram(Context);
    // Without a packaged unit the one already installed stays as it is; PlaceUnit would otherwise
    // copy the delivered one over it.
    if (Exists(Context.SystemPath(PackagedUnit), false)) PlaceUnit(Context);
    Context.RunSteps({
        {"enabling VUSK service...", "systemctl enable vuskclient.service"},
        {"starting VUSK service...", "systemctl start vuskclient.service"},
    });
    Context.Print(updated ? "update successful" : "update failed");
}

void CClientInstall::SetLocales(const CSetupContext& Context) {
    // The working folder's script goes before the packaged one; having neither is reported but
    // does not stop the installation.
    if (Exists(Context.Path("SetLocales"), false)) return Context.Runner().Run("./SetLocales");
    if (Exists(Context.SystemPath(PackagedLocales), false)) return Context.Runner().Run(PackagedLocales);
    Context.Print("SetLocales is neither here nor in /usr/share/vuskclient: locales left as they are");
}

bool CClientInstall::CopyProgram(const CSetupContext& Context) {
    const std::string source = Context.Path("vuskclient");
    const std::string target = Context.SystemPath(Program);
    // With no program in the working folder but one already in /usr/bin, as after a package
    // install, the step counts as done. If both are missing, Copy runs and supplies the reason for
    // the failure.
    if (!Exists(source, false) && Exists(target, false)) {
        Context.Print(std::string(Program) + " is in place (no newer vuskclient in this folder)");
        return true;
    }
    std::string reason;
    switch (CSetupFiles::Copy(source, target, ProgramMode, true, reason)) {
    case CSetupFiles::CopyResult::Copied:
        return true;
    case CSetupFiles::CopyResult::SameFile:
        Context.Print(std::string(Program) + " is already this program: nothing to copy");
        return true;
    case CSetupFiles::CopyResult::Failed:
        break;
    }
    Context.Print(reason);
    return false;
}

bool CClientInstall::PlaceUnit(const CSetupContext& Context) {
    const std::string old = Context.SystemPath(OldUnit);
    if (!Exists(Context.SystemPath(PackagedUnit), false)) {
        std::string reason;
        // SameFile counts as success too: the unit is then already in its place.
        if (CSetupFiles::Copy(DeliveredFile(Context, UnitName), old, UnitMode, false, reason) !=
            CSetupFiles::CopyResult::Failed)
            return true;
        Context.Print(reason);
        return false;
    }
    if (IsRegularFile(old)) {
        if (::unlink(old.c_str()) != 0) {
            Context.Print(CSetupFiles::Reason(old, errno));
            return false;
        }
        Context.Print(std::string("removed the old copy ") + OldUnit + ", which hid the packaged unit");
    }
    Context.Print(std::string("the service uses the packaged unit ") + PackagedUnit);
    return true;
}

bool CClientInstall::AddLogRule(const CSetupContext& Context) {
    const std::string path = Context.SystemPath(RuleFile);
    std::string text;
    if (Exists(path, false)) {
        if (!ReadWhole(path, text)) {
            Context.Print("failed to evaluate to /etc/rsyslog.d/30-debugging.conf");
            Context.Print(CSetupFiles::Reason(RuleFile, errno));
            return false;
        }
        // Any mention counts, also in a comment or in a rule with another target, so a rule
        // changed by hand is not doubled.
        if (text.find("vuskclient") != std::string::npos) {
            Context.Print("VUSK entry already exists - skipping");
            return true;
        }
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    text += Rule;
    text += '\n';
    // Cleared so that Reason does not report an older error if WriteWhole fails without setting
    // errno.
    errno = 0;
    if (!CAtomicFile::WriteWhole(path, text, CAtomicFile::ExistingMode(path, RuleFileMode))) {
        Context.Print("failed to write to /etc/rsyslog.d/30-debugging.conf");
        Context.Print(CSetupFiles::Reason(RuleFile, errno));
        return false;
    }
    Context.Print("created entry for VUSK");
    return true;
}
