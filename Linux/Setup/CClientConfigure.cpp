/*
 * Builds the client's configuration from the user's file and three options. Run first makes the
 * checks that can refuse the request, then stops an installed service, copies the default into
 * place and has FillIn write the values over it. A Values object carries the data from
 * ReadUserConfiguration to FillIn; its server fields depend on IsVM, which chooses between a
 * server address with a port and a relay identifier.
 */
#include "Linux/Setup/CClientConfigure.h"

#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "Common/XML/CXML.h"
#include "Linux/Setup/CClientInstall.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupFiles.h"
#include "Linux/Setup/CSetupOptions.h"
#include "Linux/Setup/CUserConfigFile.h"

const char* const CClientConfigure::ConfigFile = "/etc/ZelvaneClient.xml";
const char* const CClientConfigure::DefaultFile = "ZelvaneClient_default.xml";

namespace {

const wchar_t* const ConfigRoot = L"ZelvaneClient_Config";
const char* const UnfilledHint =
    "/etc/ZelvaneClient.xml holds the unfilled default: delete it "
    "(sudo rm /etc/ZelvaneClient.xml), then run client -configure again";

// lstat does not follow links, so a link at the path counts as existing even when its target is
// gone, and Run leaves it alone.
bool Exists(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0;
}

// stat follows links, so a project folder may be a link to a directory.
bool IsDirectory(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CClientConfigure::IsValidAccount(const CString& LinuxUsername) {
    const std::string name = LinuxUsername.ToUtf8();
    passwd entry {};
    passwd* found = nullptr;
    char buffer[16384];
    // getpwnam_r returns 0 for an unknown name too and then leaves found null, so both are tested.
    if (::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return false;
    // User 1000 with primary group 1000 passes; user 1000 with primary group 0 does not.
    return found->pw_uid > 0 && found->pw_gid > 0;
}

void CClientConfigure::Run(const CSetupContext& Context) {
    const std::string config = Context.SystemPath(ConfigFile);
    if (Exists(config)) {
        Context.PrintLines({"Configuration already done!",
                            "Overwriting the current config may lead to a complete loss of data.",
                            "--> manually edit config file with care.",
                            "Location: /etc/ZelvaneClient.xml"});
        if (IsUnfilledDefault(config)) Context.Print(UnfilledHint);
        return;
    }
    const CSetupOptions options(Context.Arguments(), {L"-xml", L"-folder", L"-linuxname"});
    const CString file = options.Get(L"-xml"), folder = options.Get(L"-folder"),
                  account = options.Get(L"-linuxname");
    if (file.IsEmpty() || folder.IsEmpty() || account.IsEmpty())
        return Context.Print("incomplete parameters");
    // The project folder is the owner's own data, not a system path: it is
    // checked where the client will look for it, "/" followed by the text.
    const bool validFolder = IsDirectory("/" + folder.ToUtf8());
    if (!IsValidAccount(account)) return Context.Print("invalid linux user name");
    // The check put a "/" in front, so "home/me/data" and "/home/me/data" lead to the same folder.
    if (!validFolder) return Context.PrintLines({"invalid rootfolder", "please use an absolute path"});

    Values read;
    // Read before the service is touched, so an unusable user file changes nothing on the system.
    if (!ReadUserConfiguration(Context, file, read)) return;
    // Disabling also removes the link that makes CClientInstall::Run refuse, so the -install that
    // follows can do its work.
    if (CClientInstall::ServiceInstalled(Context)) {
        Context.Runner().Run("systemctl stop vuskclient.service");
        Context.Runner().Run("systemctl disable vuskclient.service");
    }
    std::string reason;
    CSetupFiles::Copy(CClientInstall::DeliveredFile(Context, DefaultFile), config,
                      CXML::OwnerOnlyMode, false, reason);
    // Nothing was at this path at the start of Run, so a file here now shows that the copy worked.
    if (!Exists(config)) {
        Context.Print("unable to copy default client config");
        return Context.Print(reason);
    }
    Context.Print("copied default client config to /etc/...");
    if (!FillIn(Context, read, folder, account)) {
        Context.Print("failed to update default client config :-(");
        return Context.Print(UnfilledHint);
    }
    Context.Print("updated default client config...");
    Context.Print("please use command ' client -install' to install the client now");
}

// The default as delivered, never filled in: no global key.
bool CClientConfigure::IsUnfilledDefault(const std::string& Path) {
    CXML xml;
    // A file that cannot be loaded yields false, so Run's first branch advises deletion just for a
    // readable file without a key.
    return xml.LoadFile(CString::FromUtf8(Path)) &&
           xml.GetStringValue(2, L"GlobalKey", ConfigRoot, L"General").IsEmpty();
}

bool CClientConfigure::ReadUserConfiguration(const CSetupContext& Context, const CString& File,
                                             Values& Read) {
    CUserConfigFile user;
    if (!user.LoadNamed(Context, File)) return false;
    Read.GlobalKeyEncrypted = user.Value(L"GlobalKey");
    Read.Projectname = user.Value(L"Projectname");
    Read.Username = user.Value(L"Username");
    Read.PasswordEncrypted = user.Value(L"Userpassword");
    Read.IsVM = user.IsVM();
    // Without IsVM the relay identifier stands in as the address and "0" as the port, so one list
    // of required values serves both cases. With IsVM the identifier may be empty, as the list
    // does not hold it.
    Read.ServerAddress = Read.IsVM ? user.Value(L"Server") : user.Value(L"RelayServiceIdentifier");
    Read.ServerListenPort = Read.IsVM ? user.Value(L"ListenPort") : CString(L"0");
    Read.RelayServiceIdentifier = user.Value(L"RelayServiceIdentifier");
    const CString* required[] = {&Read.GlobalKeyEncrypted, &Read.Projectname, &Read.Username,
                                 &Read.PasswordEncrypted, &Read.ServerAddress, &Read.ServerListenPort};
    for (const CString* value : required) {
        if (!value->IsEmpty()) continue;
        Context.Print("XML configuration inclomplete");
        return false;
    }
    return true;
}

bool CClientConfigure::FillIn(const CSetupContext& Context, const Values& Read,
                              const CString& Rootfolder, const CString& LinuxUsername) {
    CXML xml;
    xml.SetFileMode(CXML::OwnerOnlyMode);
    if (!xml.LoadFile(CString::FromUtf8(Context.SystemPath(ConfigFile)))) return false;
    // The two ways exclude each other: with IsVM the address is written, ActivateRelayService is
    // false and the identifier is "unused"; otherwise the address is "unused", the port 0, and the
    // relay is on with its identifier.
    const struct {
        const wchar_t* Section;
        const wchar_t* Element;
        CString Value;
    } updates[] = {
        {L"General", L"ClientName", Context.RunIdentifier()},
        {L"General", L"GlobalKey", Read.GlobalKeyEncrypted},
        {L"General", L"ServerListenPort", Read.ServerListenPort},
        {L"General", L"ServerAddress", Read.IsVM ? Read.ServerAddress : CString(L"unused")},
        {L"General", L"ActivateRelayService", Read.IsVM ? L"false" : L"true"},
        {L"General", L"RelayServiceIdentifier",
         Read.IsVM ? CString(L"unused") : Read.RelayServiceIdentifier},
        {L"Project1", L"Projectname", Read.Projectname},
        {L"Project1", L"Rootpath", Rootfolder},
        {L"Project1", L"Username", Read.Username},
        {L"Project1", L"Userpassword", Read.PasswordEncrypted},
    };
    for (const auto& update : updates) {
        if (!xml.UpdateStringValue(2, update.Element, update.Value, ConfigRoot, update.Section))
            return false;
    }
    // SaveFile comes last and runs only when the changes before it succeeded, so a failed change
    // leaves the default on disk as delivered.
    return xml.InsertStringValue(2, L"LinuxUsername", LinuxUsername, ConfigRoot, L"Project1") &&
           xml.SaveFile();
}
