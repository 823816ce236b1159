#include "Linux/Setup/CClientInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common_Linux/CAtomicFile.h"
#include "Linux/Setup/CClientConfigure.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"

const char* const CClientInstall::RuleFile = "/etc/rsyslog.d/30-debugging.conf";
const char* const CClientInstall::Rule =
    "if $programname == 'vuskclient' then /var/log/vuskclient.log";

namespace {

constexpr mode_t RuleFileMode = 0644;

bool Exists(const std::string& Path, bool Directory) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false;
    return !Directory || S_ISDIR(st.st_mode);
}

// The whole file; false when it cannot be read.
bool ReadWhole(const std::string& Path, std::string& Text) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char piece[4096];
    ssize_t got;
    while ((got = ::read(fd, piece, sizeof piece)) > 0) Text.append(piece, static_cast<std::size_t>(got));
    ::close(fd);
    return got == 0;
}

}  // namespace

void CClientInstall::Run(const CSetupContext& Context) {
    if (Exists(Context.SystemPath(CClientConfigure::UnitFile), false))
        return Context.Print("Client is already installed -> use 'update' to install a newer version");
    Context.Print("configuring locales...");
    Context.Runner().Run("./SetLocales");
    Context.Print("checking for rsyslog...");
    if (Exists(Context.SystemPath("/etc/rsyslog.d"), true)) {
        Context.Print("rsyslog found");
    } else {
        Context.Print("trying to install rsyslog...");
        Context.Runner().Run("apt-get install rsyslog -y");
    }
    Context.Print("configuring rsyslog...");
    const bool installOK = AddLogRule(Context);
    if (installOK) {
        Context.RunSteps({
            {"restarting rsyslog...", "service rsyslog restart"},
            {"copying executable...", "cp vuskclient /usr/bin/vuskclient"},
            {"copying service definitions...",
             "cp vuskclient.service /etc/systemd/system/vuskclient.service"},
            {"enabling service...", "systemctl enable vuskclient.service"},
            {"starting service...", "systemctl start vuskclient.service"},
        });
    }
    Context.Print(installOK ? "installation successful" : "installation failed");
}

bool CClientInstall::AddLogRule(const CSetupContext& Context) {
    const std::string path = Context.SystemPath(RuleFile);
    std::string text;
    if (Exists(path, false)) {
        if (!ReadWhole(path, text)) {
            Context.Print("failed to evaluate to /etc/rsyslog.d/30-debugging.conf");
            return false;
        }
        if (text.find("vuskclient") != std::string::npos) {
            Context.Print("VUSK entry already exists - skipping");
            return true;
        }
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    text += Rule;
    text += '\n';
    if (!CAtomicFile::WriteWhole(path, text, CAtomicFile::ExistingMode(path, RuleFileMode))) {
        Context.Print("failed to write to /etc/rsyslog.d/30-debugging.conf");
        return false;
    }
    Context.Print("created entry for VUSK");
    return true;
}
