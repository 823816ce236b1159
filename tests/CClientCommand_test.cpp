// vusksetup client -configure/-install/-update under a root prefix, with the
// shell commands recorded instead of run, from the delivered client files.
#include "Linux/Setup/CClientCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Common/XML/CXML.h"
#include "Linux/Setup/CUserConfigFile.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The tests copy the files that are really delivered, so an element renamed in the default
// configuration shows up here.
const std::string Delivered = std::string(ZELVANE_SOURCE_DIR) + "/packaging/client/";
// These are the paths as the command prints them; SetupHarness::SystemPath turns them into paths
// below the test's root.
const std::string Config = "/etc/ZelvaneClient.xml";
const std::string RuleFile = "/etc/rsyslog.d/30-debugging.conf";
const std::string Rule = "if $programname == 'vuskclient' then /var/log/vuskclient.log";
// Outputs are compared whole, so a word or line feed changed in the command must be changed in
// these texts too.
const std::string AlreadyDone =
    "Configuration already done!\n"
    "Overwriting the current config may lead to a complete loss of data.\n"
    "--> manually edit config file with care.\n"
    "Location: /etc/ZelvaneClient.xml\n";
const std::string Configured =
    "copied default client config to /etc/...\n"
    "updated default client config...\n"
    "please use command ' client -install' to install the client now\n";
const std::string Unfilled =
    "/etc/ZelvaneClient.xml holds the unfilled default: delete it (sudo rm /etc/ZelvaneClient.xml), "
    "then run client -configure again\n";
// systemd prefers a unit in /etc/systemd/system to one of the same name in /lib/systemd/system, so
// a copy here hides the packaged unit.
const std::string OldUnit = "/etc/systemd/system/vuskclient.service";
const std::string PackagedUnit = "/lib/systemd/system/vuskclient.service";
// This is the link that "systemctl enable" creates. Commands are merely recorded here, so a test
// that needs the link makes it itself.
const std::string EnabledLink = "/etc/systemd/system/multi-user.target.wants/vuskclient.service";
const std::string PackageFolder = "/usr/share/vuskclient";
// The text differs from the old and the packaged client used below, so the content of
// /usr/bin/vuskclient tells which program arrived there.
const std::string Program = "#!/bin/sh\necho the new client\n";
const Lines InstallCommands = {"./SetLocales", "service rsyslog restart", "systemctl enable vuskclient.service",
                               "systemctl start vuskclient.service"};
const Lines UpdateCommands = {"systemctl stop vuskclient.service", "systemctl disable vuskclient.service",
                              "systemctl enable vuskclient.service", "systemctl start vuskclient.service"};
// Fits a run that finds /etc/rsyslog.d but no rule yet, up to the point where the outcome of the
// program copy is printed.
const std::string InstallStart =
    "configuring locales...\nchecking for rsyslog...\nrsyslog found\nconfiguring rsyslog...\n"
    "created entry for VUSK\nrestarting rsyslog...\ncopying executable...\n";
const std::string InstallEnd = "enabling service...\nstarting service...\ninstallation successful\n";
const std::string UpdateStart = "stopping VUSK service...\ndisabling VUSK service...\nupdating VUSK client...\n";
const std::string UpdateEnd = "enabling VUSK service...\nstarting VUSK service...\n";

class ClientCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ZelvaneClient_default.xml", "SetLocales", "vuskclient.service"})
            fs::copy_file(Delivered + name, Setup.Path(name));
        Setup.Folder.WriteFile("vuskclient", Program);
        Setup.MakeSystemFolder("/etc/systemd/system");
        Setup.MakeSystemFolder("/usr/bin");
        // The values cover both kinds of server at once; a test picks the kind through IsVM and
        // sees which of them reach the client's configuration.
        User.Server = L"192.168.1.20";
        User.ListenPort = 50123;
        User.GlobalKey = L"TheGlobalKey";
        User.PasswordRemote = L"remote";
        User.WWWPort = L"80";
        User.RelayServiceIdentifier = L"ABCDEFABCDEFABCDEFABCDEFABCDEF12";
        User.Projectname = L"My Fotos";
        User.Username = L"anna";
        User.Userpassword = L"geheim";
    }

    std::string Client(const Lines& After) {
        Lines arguments = {"client"};
        arguments.insert(arguments.end(), After.begin(), After.end());
        return Setup.RunCommand(CClientCommand::Run, arguments);
    }
    // Writes User to user.xml again on each call, so a test changes User first and then calls
    // this. An empty folder stands for the test's own, which exists; "daemon" is a usual system
    // account other than root, as the command demands.
    std::string Configure(const std::string& Folder = "", const std::string& Account = "daemon") {
        CUserConfigFile::Write(Setup.Path("user.xml"), User);
        return Client({"-configure", "-xml", "user.xml", "-folder",
                       Folder.empty() ? Setup.Folder.Path() : Folder, "-linuxname", Account});
    }
    // Loads the file anew for each value, because tests delete and rebuild the configuration
    // between calls. A file that cannot be loaded is reported as a failure here.
    CString Value(const wchar_t* Section, const wchar_t* Element) {
        CXML xml;
        EXPECT_TRUE(xml.LoadFile(CString::FromUtf8(Setup.SystemPath(Config))));
        return xml.GetStringValue(2, Element, L"ZelvaneClient_Config", Section);
    }
    // The folder "Root" stands for "/", so "/usr/bin/vuskclient" is read from
    // "Root/usr/bin/vuskclient".
    std::string Read(const std::string& Absolute) { return Setup.Folder.ReadFile("Root" + Absolute); }
    void WriteSystemFile(const std::string& Absolute, const std::string& Text) {
        Setup.Folder.WriteFile("Root" + Absolute, Text);
    }
    // What the package installs: program, unit and the delivered files,
    // the folder's program a link to the installed one.
    void InstallPackage() {
        // SetUp has usually made /usr/bin already, but the update test deletes it before it calls
        // this.
        for (const std::string& folder : {std::string("/usr/bin"), std::string("/lib/systemd/system"), PackageFolder})
            Setup.MakeSystemFolder(folder);
        WriteSystemFile("/usr/bin/vuskclient", "the packaged client");
        WriteSystemFile(PackagedUnit, "[Unit]\n");
        for (const char* name : {"ZelvaneClient_default.xml", "SetLocales"})
            fs::copy_file(Delivered + name, Setup.SystemPath(PackageFolder + "/" + name));
        // The target is relative so that it stays below the test's root: from
        // /usr/share/vuskclient, "../../bin" leads to /usr/bin. An absolute target would point
        // into the machine's real /usr/bin.
        fs::create_symlink("../../bin/vuskclient", Setup.SystemPath(PackageFolder + "/vuskclient"));
    }
    mode_t Mode(const std::string& Absolute) {
        struct stat st {};
        EXPECT_EQ(::stat(Setup.SystemPath(Absolute).c_str(), &st), 0) << Absolute;
        // The mask drops the file type and keeps the permissions with the set-id and sticky bits.
        return st.st_mode & 07777;
    }

    SetupHarness Setup;
    CUserConfiguration User;
};

TEST_F(ClientCommandTest, ConfigureFillsTheDefaultForARealOrAVirtualServer) {
    struct Case {
        bool IsVM;
        const wchar_t *Port, *Address, *Relay, *Identifier;
    };
    // A virtual server is reached directly, so address and port are taken over and the relay is
    // off. A real one gets port 0 and the relay with its identifier, and the fields that do not
    // apply read "unused".
    const Case cases[] = {
        {true, L"50123", L"192.168.1.20", L"false", L"unused"},
        {false, L"0", L"unused", L"true", L"ABCDEFABCDEFABCDEFABCDEFABCDEF12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.IsVM ? "virtual" : "real");
        // Configure refuses to run over an existing file, so the second case needs the first one's
        // result gone.
        fs::remove(Setup.SystemPath(Config));
        User.IsVM = c.IsVM;
        EXPECT_EQ(Configure(), Configured);
        EXPECT_EQ(Value(L"General", L"ServerListenPort"), CString(c.Port));
        EXPECT_EQ(Value(L"General", L"ServerAddress"), CString(c.Address));
        EXPECT_EQ(Value(L"General", L"ActivateRelayService"), CString(c.Relay));
        EXPECT_EQ(Value(L"General", L"RelayServiceIdentifier"), CString(c.Identifier));
        // The encoded texts are copied unchanged.
        CUserConfigFile user;
        // The comparison is with user.xml and not with User, since User holds these two values in
        // plain form.
        ASSERT_TRUE(user.Load(Setup.Path("user.xml")));
        EXPECT_EQ(Value(L"General", L"GlobalKey"), user.Value(L"GlobalKey"));
        EXPECT_EQ(Value(L"Project1", L"Userpassword"), user.Value(L"Userpassword"));
        EXPECT_EQ(Value(L"Project1", L"Projectname"), CString(L"My Fotos"));
        EXPECT_EQ(Value(L"Project1", L"Username"), CString(L"anna"));
        EXPECT_EQ(Value(L"Project1", L"Rootpath").ToUtf8(), Setup.Folder.Path());
        EXPECT_EQ(Value(L"Project1", L"LinuxUsername"), CString(L"daemon"));
        EXPECT_EQ(Value(L"General", L"LogLevel"), CString(L"Warning"));  // defaults stay
        struct stat st {};
        ASSERT_EQ(::stat(Setup.SystemPath(Config).c_str(), &st), 0);
        // The file holds the global key and the user's password, so nobody but its owner may read
        // it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // This root has no installed client, so there is no service to stop and no command is run.
        EXPECT_TRUE(Setup.Runner.Commands.empty());
    }
}

TEST_F(ClientCommandTest, EveryConfigureGetsItsOwnClientName) {
    EXPECT_EQ(Configure(), Configured);
    const std::string first = Value(L"General", L"ClientName").ToUtf8();
    // The name is 64 upper-case hex digits. The second run uses the same user configuration, so
    // the difference checked below must come from the command itself.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{64}"))) << first;
    fs::remove(Setup.SystemPath(Config));
    EXPECT_EQ(Configure(), Configured);
    EXPECT_NE(Value(L"General", L"ClientName").ToUtf8(), first);
}

TEST_F(ClientCommandTest, AnExistingConfigurationIsNeverTouched) {
    WriteSystemFile(Config, "the owner's own configuration");
    EXPECT_EQ(Configure(), AlreadyDone);
    // Without options this would otherwise end in "incomplete parameters", so the check for an
    // existing file comes before the options are judged.
    EXPECT_EQ(Client({"-configure"}), AlreadyDone);
    EXPECT_EQ(Read(Config), "the owner's own configuration");
}

TEST_F(ClientCommandTest, ConfigureRefusesBadOptionsBeforeWritingAnything) {
    const std::string relative = Setup.Folder.Path().substr(1);  // without the leading slash
    struct Case {
        const char* Name;
        Lines After;
        std::string Output;
    };
    // Each row spoils one option. This test has not written user.xml yet, so the messages about
    // account and folder also show that those checks come before the file is loaded.
    const Case cases[] = {
        {"no folder", {"-configure", "-xml", "user.xml", "-linuxname", "daemon"}, "incomplete parameters\n"},
        {"root", {"-configure", "-xml", "user.xml", "-folder", "/tmp", "-linuxname", "root"},
         "invalid linux user name\n"},
        {"unknown account", {"-configure", "-xml", "user.xml", "-folder", "/tmp", "-linuxname", "no-such-user-h5"},
         "invalid linux user name\n"},
        {"missing folder", {"-configure", "-xml", "user.xml", "-folder", "/no/such/folder", "-linuxname", "daemon"},
         "invalid rootfolder\nplease use an absolute path\n"},
        {"missing user configuration", {"-configure", "-xml", "none.xml", "-folder", "/tmp", "-linuxname", "daemon"},
         "Unable to load XML configuration\n" + Setup.Path("none.xml") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Client(c.After), c.Output);
        EXPECT_FALSE(fs::exists(Setup.SystemPath(Config)));
    }
    // An empty project name is a gap in the user configuration itself, found after the options
    // have passed.
    User.Projectname = L"";
    EXPECT_EQ(Configure(), "XML configuration inclomplete\n");
    EXPECT_FALSE(fs::exists(Setup.SystemPath(Config)));

    // A folder without its leading slash is found below "/" and kept as given.
    User.Projectname = L"Fotos";
    EXPECT_EQ(Configure(relative), Configured);
    EXPECT_EQ(Value(L"Project1", L"Rootpath").ToUtf8(), relative);
}

TEST_F(ClientCommandTest, ConfigureStopsAnInstalledServiceAndKeepsAFailedDefault) {
    // Either sign of an installed client is enough alone: the unit copied by an older
    // installation, or the link of an enabled packaged unit.
    for (const std::string& installed : {OldUnit, EnabledLink}) {
        SCOPED_TRACE(installed);
        fs::remove(Setup.SystemPath(Config));
        // Takes away the unit written in the first round, so that the second has the link as its
        // sole sign.
        fs::remove(Setup.SystemPath(OldUnit));
        Setup.Runner.Commands.clear();
        Setup.MakeSystemFolder("/etc/systemd/system/multi-user.target.wants");
        // The link's target is written without the test's root, so it need not exist. The command
        // must therefore look at the link itself and not at what it points to.
        if (installed == OldUnit) WriteSystemFile(OldUnit, "[Unit]\n");
        else fs::create_symlink(PackagedUnit, Setup.SystemPath(EnabledLink));
        EXPECT_EQ(Configure(), Configured);
        EXPECT_EQ(Setup.Runner.Commands,
                  (Lines{"systemctl stop vuskclient.service", "systemctl disable vuskclient.service"}));
    }

    // A default without the server's element stops the chain; the default
    // stays, and both runs say how to get rid of it.
    fs::remove(Setup.SystemPath(Config));
    // This default is well-formed but has no element to take the server's values, so the copy
    // succeeds and filling it in fails.
    Setup.Folder.WriteFile("ZelvaneClient_default.xml",
                           "<ZelvaneClient_Config><General><ClientName>x</ClientName></General></ZelvaneClient_Config>");
    EXPECT_EQ(Configure(), "copied default client config to /etc/...\nfailed to update default client config :-(\n" +
                               Unfilled);
    // The value "x" shows that the copied default was left unchanged, without a client name of its
    // own.
    EXPECT_EQ(Value(L"General", L"ClientName"), CString(L"x"));
    // The second run finds the file, refuses as usual and adds the advice, because it recognises
    // the default as unfilled.
    EXPECT_EQ(Configure(), AlreadyDone + Unfilled);

    // The file must go first, or the command would stop at "already done" and never reach the
    // missing default.
    fs::remove(Setup.SystemPath(Config));
    fs::remove(Setup.Path("ZelvaneClient_default.xml"));
    EXPECT_EQ(Configure(), "unable to copy default client config\n" + Setup.Path("ZelvaneClient_default.xml") +
                               ": No such file or directory\n");
}

// Run anywhere: the default comes from the package's folder, and the user
// configuration file is named by the path the first-time setup printed.
TEST_F(ClientCommandTest, ConfigureFromAnotherFolderWithThePackage) {
    InstallPackage();
    TempDir elsewhere;
    // The new working folder is empty, so the default can come from the package's folder alone,
    // and user.xml has to be named by its full path.
    Setup.WorkingFolder = elsewhere.Path();
    CUserConfigFile::Write(Setup.Path("user.xml"), User);
    EXPECT_EQ(Client({"-configure", "-xml", Setup.Path("user.xml"), "-folder", Setup.Folder.Path(), "-linuxname",
                      "daemon"}),
              Configured);
    EXPECT_EQ(Value(L"Project1", L"Projectname"), CString(L"My Fotos"));
    // This value is not part of the user configuration; it shows that the package's default was
    // really the base.
    EXPECT_EQ(Value(L"General", L"LogLevel"), CString(L"Warning"));
}

TEST_F(ClientCommandTest, InstallAddsTheLogRuleAsALineOfItsOwn) {
    const std::string before = "configuring locales...\nchecking for rsyslog...\nrsyslog found\nconfiguring rsyslog...\n";
    const std::string steps = "restarting rsyslog...\ncopying executable...\ncopying service definitions...\n" + InstallEnd;
    struct Case {
        const char* Name;
        bool Exists;
        std::string Before, After, Message;
    };
    // The third row guards the join: without an added line feed the rule would run on from
    // "all.log" and spoil both lines. In the last row any mention of vuskclient counts as an
    // entry, even with another action, and the file stays byte for byte as it was.
    const Case cases[] = {
        {"no rule file", false, "", Rule + "\n", "created entry for VUSK\n"},
        {"other rules", true, "*.* /var/log/all.log\n", "*.* /var/log/all.log\n" + Rule + "\n",
         "created entry for VUSK\n"},
        {"last line without its line feed", true, "*.* /var/log/all.log",
         "*.* /var/log/all.log\n" + Rule + "\n", "created entry for VUSK\n"},
        {"already mentions vuskclient", true, "if $programname == 'vuskclient' then stop",
         "if $programname == 'vuskclient' then stop", "VUSK entry already exists - skipping\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Setup.Runner.Commands.clear();
        fs::remove(Setup.SystemPath(RuleFile));
        Setup.MakeSystemFolder("/etc/rsyslog.d");
        if (c.Exists) WriteSystemFile(RuleFile, c.Before);
        // Installing again in each round works because "systemctl enable" is merely recorded: the
        // link that marks an installed client never appears.
        EXPECT_EQ(Client({"-install"}), before + c.Message + steps);
        EXPECT_EQ(Read(RuleFile), c.After);
        EXPECT_EQ(Setup.Runner.Commands, InstallCommands);
    }
    // Without the package: the delivered program and unit are copied.
    EXPECT_EQ(Read("/usr/bin/vuskclient"), Program);
    // The program must be executable for the service to start it, whatever mode the delivered file
    // has.
    EXPECT_EQ(Mode("/usr/bin/vuskclient"), 0755u);
    EXPECT_EQ(Read(OldUnit), Setup.Folder.ReadFile("vuskclient.service"));
    EXPECT_EQ(Mode(OldUnit), 0644u);
}

TEST_F(ClientCommandTest, InstallWithoutRsyslogOrWhenEnabled) {
    // The missing folder counts as "no rsyslog". The recorded apt-get call creates nothing, so
    // writing the rule fails and the run ends before the restart and before the program or unit is
    // copied.
    EXPECT_EQ(Client({"-install"}),
              "configuring locales...\nchecking for rsyslog...\ntrying to install rsyslog...\n"
              "configuring rsyslog...\nfailed to write to /etc/rsyslog.d/30-debugging.conf\n"
              "/etc/rsyslog.d/30-debugging.conf: No such file or directory\n"
              "installation failed\n");
    EXPECT_EQ(Setup.Runner.Commands, (Lines{"./SetLocales", "apt-get install rsyslog -y"}));

    Setup.Runner.Commands.clear();
    Setup.MakeSystemFolder("/etc/systemd/system/multi-user.target.wants");
    // The link alone marks the client as installed. The refusal comes first of all, before even
    // the locales are set.
    fs::create_symlink(OldUnit, Setup.SystemPath(EnabledLink));
    EXPECT_EQ(Client({"-install"}), "Client is already installed -> use 'update' to install a newer version\n");
    EXPECT_TRUE(Setup.Runner.Commands.empty());
}

// With the package: its unit is used (an old copy that would hide it goes),
// and the program is not copied onto itself, wherever the command runs.
TEST_F(ClientCommandTest, InstallUsesWhatThePackageInstalled) {
    InstallPackage();
    Setup.MakeSystemFolder("/etc/rsyslog.d");
    const std::string unit = "copying service definitions...\n"
                             "removed the old copy /etc/systemd/system/vuskclient.service, which hid the packaged unit\n"
                             "the service uses the packaged unit /lib/systemd/system/vuskclient.service\n";
    struct Case {
        const char* Name;
        std::string Folder;
        std::string Copy;
        const char* SetLocales;
    };
    TempDir elsewhere;
    // In the package's folder vuskclient is a link to the installed program, so copying would
    // write the file onto itself. The other folder is empty: the installed program stays, and
    // SetLocales is called by its full path in the package's folder.
    const Case cases[] = {
        {"the package's folder", Setup.SystemPath(PackageFolder),
         "/usr/bin/vuskclient is already this program: nothing to copy\n", "./SetLocales"},
        {"another folder", elsewhere.Path(), "/usr/bin/vuskclient is in place (no newer vuskclient in this folder)\n",
         "/usr/share/vuskclient/SetLocales"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Setup.Runner.Commands.clear();
        fs::remove(Setup.SystemPath(RuleFile));
        // The command deletes this old unit, so each round has to put it back.
        WriteSystemFile(OldUnit, "[Service]\nExecStart=/usr/bin/vuskclient\n");
        Setup.WorkingFolder = c.Folder;
        EXPECT_EQ(Client({"-install"}), InstallStart + c.Copy + unit + InstallEnd);
        EXPECT_EQ(Setup.Runner.Commands, (Lines{c.SetLocales, "service rsyslog restart",
                                                "systemctl enable vuskclient.service",
                                                "systemctl start vuskclient.service"}));
        EXPECT_FALSE(fs::exists(Setup.SystemPath(OldUnit)));
        // The packaged program must keep its content; a copy onto itself could have emptied it.
        EXPECT_EQ(Read("/usr/bin/vuskclient"), "the packaged client");
    }
}

TEST_F(ClientCommandTest, AFailedProgramCopyFailsTheInstallation) {
    Setup.MakeSystemFolder("/etc/rsyslog.d");
    // The program is copied after rsyslog is set up but before the unit, so this failure leaves
    // the log rule in place and no unit, and the service is neither enabled nor started.
    fs::remove(Setup.Path("vuskclient"));
    EXPECT_EQ(Client({"-install"}), InstallStart + Setup.Path("vuskclient") +
                                        ": No such file or directory\ninstallation failed\n");
    EXPECT_EQ(Setup.Runner.Commands, (Lines{"./SetLocales", "service rsyslog restart"}));  // not enabled
    EXPECT_FALSE(fs::exists(Setup.SystemPath(OldUnit)));
}

// The service is started again whatever became of the program; only a
// program that reached its place makes the update successful.
TEST_F(ClientCommandTest, UpdateReplacesTheProgramAndRestartsTheService) {
    WriteSystemFile("/usr/bin/vuskclient", "the old client");
    EXPECT_EQ(Client({"-update"}), UpdateStart + UpdateEnd + "update successful\n");
    EXPECT_EQ(Setup.Runner.Commands, UpdateCommands);
    EXPECT_EQ(Read("/usr/bin/vuskclient"), Program);
    EXPECT_EQ(Mode("/usr/bin/vuskclient"), 0755u);

    Setup.Runner.Commands.clear();
    // The program goes first because fs::remove deletes a folder only when it is empty. With
    // /usr/bin gone the copy has no place to go.
    fs::remove(Setup.SystemPath("/usr/bin/vuskclient"));
    fs::remove(Setup.SystemPath("/usr/bin"));
    EXPECT_EQ(Client({"-update"}), UpdateStart + Setup.SystemPath("/usr/bin/vuskclient") +
                                       ": No such file or directory\n" + UpdateEnd + "update failed\n");
    // The same four commands as after a success: the stopped service is enabled and started again
    // although the copy failed.
    EXPECT_EQ(Setup.Runner.Commands, UpdateCommands);

    // From the package's folder: nothing to copy; an old unit copy goes.
    InstallPackage();
    // The package's program is already in place, so the update has nothing to copy and still
    // counts as successful. The old unit must go so that the restarted service uses the packaged
    // one.
    WriteSystemFile(OldUnit, "[Unit]\n");
    Setup.WorkingFolder = Setup.SystemPath(PackageFolder);
    EXPECT_EQ(Client({"-update"}),
              UpdateStart + "/usr/bin/vuskclient is already this program: nothing to copy\n"
              "removed the old copy /etc/systemd/system/vuskclient.service, which hid the packaged unit\n"
              "the service uses the packaged unit /lib/systemd/system/vuskclient.service\n" +
                  UpdateEnd + "update successful\n");
    EXPECT_FALSE(fs::exists(Setup.SystemPath(OldUnit)));
}

TEST_F(ClientCommandTest, HelpRunsNothing) {
    const std::string note = "Note: needs root priviledges (use 'sudo')!\n";
    EXPECT_EQ(Client({"--help"}),
              "Usage: sudo ./vusksetup client -configure ...\tconfigures the client\n"
              "Usage: sudo ./vusksetup client -install \tinstalls the client\n"
              "Usage: sudo ./vusksetup client -update \t\tupdates the client\n" + note);
    // Help after an action shows that action's usage alone and keeps it from running; both "-help"
    // and "--help" are accepted.
    EXPECT_EQ(Client({"-update", "-help"}), "Usage: sudo ./vusksetup client -update \t\tupdates the client\n" + note);
    EXPECT_EQ(Client({"-configure", "--help"}),
              "Usage: sudo ./vusksetup client -configure -xml <personal xml config file> -folder "
              "<location of root folder> -linuxname <your linux username>\n" + note);
    // Starts as true so that the false checked below must have been set by the command. An unknown
    // action prints nothing and leaves the answer to the caller.
    bool recognised = true;
    EXPECT_EQ(Setup.RunCommand(CClientCommand::Run, {"client", "-remove"}, &recognised), "");
    EXPECT_FALSE(recognised);
    EXPECT_TRUE(Setup.Runner.Commands.empty());
}

}  // namespace
