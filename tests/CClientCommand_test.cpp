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

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string Delivered = std::string(ZELVANE_SOURCE_DIR) + "/packaging/client/";
const std::string Config = "/etc/ZelvaneClient.xml";
const std::string RuleFile = "/etc/rsyslog.d/30-debugging.conf";
const std::string Rule = "if $programname == 'vuskclient' then /var/log/vuskclient.log";
const std::string AlreadyDone =
    "Configuration already done!\n"
    "Overwriting the current config may lead to a complete loss of data.\n"
    "--> manually edit config file with care.\n"
    "Location: /etc/ZelvaneClient.xml\n";
const std::string Configured =
    "copied default client config to /etc/...\n"
    "updated default client config...\n"
    "please use command ' client -install' to install the client now\n";
const Lines InstallCommands = {"./SetLocales",
                               "service rsyslog restart",
                               "cp vuskclient /usr/bin/vuskclient",
                               "cp vuskclient.service /etc/systemd/system/vuskclient.service",
                               "systemctl enable vuskclient.service",
                               "systemctl start vuskclient.service"};

class ClientCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(Delivered + "ZelvaneClient_default.xml", Setup.Path("ZelvaneClient_default.xml"));
        Setup.MakeSystemFolder("/etc/systemd/system");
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
    std::string Configure(const std::string& Folder = "", const std::string& Account = "daemon") {
        CUserConfigFile::Write(Setup.Path("user.xml"), User);
        return Client({"-configure", "-xml", "user.xml", "-folder",
                       Folder.empty() ? Setup.Folder.Path() : Folder, "-linuxname", Account});
    }
    CString Value(const wchar_t* Section, const wchar_t* Element) {
        CXML xml;
        EXPECT_TRUE(xml.LoadFile(CString::FromUtf8(Setup.SystemPath(Config))));
        return xml.GetStringValue(2, Element, L"ZelvaneClient_Config", Section);
    }
    std::string Read(const std::string& Absolute) { return Setup.Folder.ReadFile("Root" + Absolute); }
    void WriteSystemFile(const std::string& Absolute, const std::string& Text) {
        Setup.Folder.WriteFile("Root" + Absolute, Text);
    }

    SetupHarness Setup;
    CUserConfiguration User;
};

TEST_F(ClientCommandTest, ConfigureFillsTheDefaultForARealOrAVirtualServer) {
    struct Case {
        bool IsVM;
        const wchar_t *Port, *Address, *Relay, *Identifier;
    };
    const Case cases[] = {
        {true, L"50123", L"192.168.1.20", L"false", L"unused"},
        {false, L"0", L"unused", L"true", L"ABCDEFABCDEFABCDEFABCDEFABCDEF12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.IsVM ? "virtual" : "real");
        fs::remove(Setup.SystemPath(Config));
        User.IsVM = c.IsVM;
        EXPECT_EQ(Configure(), Configured);
        EXPECT_EQ(Value(L"General", L"ServerListenPort"), CString(c.Port));
        EXPECT_EQ(Value(L"General", L"ServerAddress"), CString(c.Address));
        EXPECT_EQ(Value(L"General", L"ActivateRelayService"), CString(c.Relay));
        EXPECT_EQ(Value(L"General", L"RelayServiceIdentifier"), CString(c.Identifier));
        // The encoded texts are copied unchanged.
        CUserConfigFile user;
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
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(Setup.Runner.Commands.empty());
    }
}

TEST_F(ClientCommandTest, EveryConfigureGetsItsOwnClientName) {
    EXPECT_EQ(Configure(), Configured);
    const std::string first = Value(L"General", L"ClientName").ToUtf8();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{64}"))) << first;
    fs::remove(Setup.SystemPath(Config));
    EXPECT_EQ(Configure(), Configured);
    EXPECT_NE(Value(L"General", L"ClientName").ToUtf8(), first);
}

TEST_F(ClientCommandTest, AnExistingConfigurationIsNeverTouched) {
    WriteSystemFile(Config, "the owner's own configuration");
    EXPECT_EQ(Configure(), AlreadyDone);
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
    const Case cases[] = {
        {"no folder", {"-configure", "-xml", "user.xml", "-linuxname", "daemon"}, "incomplete parameters\n"},
        {"root", {"-configure", "-xml", "user.xml", "-folder", "/tmp", "-linuxname", "root"},
         "invalid linux user name\n"},
        {"unknown account", {"-configure", "-xml", "user.xml", "-folder", "/tmp", "-linuxname", "no-such-user-h5"},
         "invalid linux user name\n"},
        {"missing folder", {"-configure", "-xml", "user.xml", "-folder", "/no/such/folder", "-linuxname", "daemon"},
         "invalid rootfolder\nplease use an absolute path\n"},
        {"missing user configuration", {"-configure", "-xml", "none.xml", "-folder", "/tmp", "-linuxname", "daemon"},
         "Unable to load XML configuration\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Client(c.After), c.Output);
        EXPECT_FALSE(fs::exists(Setup.SystemPath(Config)));
    }
    User.Projectname = L"";
    EXPECT_EQ(Configure(), "XML configuration inclomplete\n");
    EXPECT_FALSE(fs::exists(Setup.SystemPath(Config)));

    // A folder without its leading slash is found below "/" and kept as given.
    User.Projectname = L"Fotos";
    EXPECT_EQ(Configure(relative), Configured);
    EXPECT_EQ(Value(L"Project1", L"Rootpath").ToUtf8(), relative);
}

TEST_F(ClientCommandTest, ConfigureStopsAnInstalledServiceAndKeepsAFailedDefault) {
    WriteSystemFile("/etc/systemd/system/vuskclient.service", "[Unit]\n");
    EXPECT_EQ(Configure(), Configured);
    EXPECT_EQ(Setup.Runner.Commands,
              (Lines{"systemctl stop vuskclient.service", "systemctl disable vuskclient.service"}));

    // A default without the server's element stops the chain; the default stays.
    fs::remove(Setup.SystemPath(Config));
    Setup.Folder.WriteFile("ZelvaneClient_default.xml",
                           "<ZelvaneClient_Config><General><ClientName>x</ClientName></General></ZelvaneClient_Config>");
    EXPECT_EQ(Configure(), "copied default client config to /etc/...\nfailed to update default client config :-(\n");
    EXPECT_EQ(Value(L"General", L"ClientName"), CString(L"x"));
    EXPECT_EQ(Configure(), AlreadyDone);

    fs::remove(Setup.SystemPath(Config));
    fs::remove(Setup.Path("ZelvaneClient_default.xml"));
    EXPECT_EQ(Configure(), "unable to copy default client config\n");
}

TEST_F(ClientCommandTest, InstallAddsTheLogRuleAsALineOfItsOwn) {
    const std::string before = "configuring locales...\nchecking for rsyslog...\nrsyslog found\nconfiguring rsyslog...\n";
    const std::string steps = "restarting rsyslog...\ncopying executable...\ncopying service definitions...\n"
                              "enabling service...\nstarting service...\ninstallation successful\n";
    struct Case {
        const char* Name;
        bool Exists;
        std::string Before, After, Message;
    };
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
        EXPECT_EQ(Client({"-install"}), before + c.Message + steps);
        EXPECT_EQ(Read(RuleFile), c.After);
        EXPECT_EQ(Setup.Runner.Commands, InstallCommands);
    }
}

TEST_F(ClientCommandTest, InstallWithoutRsyslogOrWithTheUnitPresent) {
    EXPECT_EQ(Client({"-install"}),
              "configuring locales...\nchecking for rsyslog...\ntrying to install rsyslog...\n"
              "configuring rsyslog...\nfailed to write to /etc/rsyslog.d/30-debugging.conf\n"
              "installation failed\n");
    EXPECT_EQ(Setup.Runner.Commands, (Lines{"./SetLocales", "apt-get install rsyslog -y"}));

    Setup.Runner.Commands.clear();
    WriteSystemFile("/etc/systemd/system/vuskclient.service", "[Unit]\n");
    EXPECT_EQ(Client({"-install"}), "Client is already installed -> use 'update' to install a newer version\n");
    EXPECT_TRUE(Setup.Runner.Commands.empty());
}

TEST_F(ClientCommandTest, UpdateRunsEveryStepAndHelpRunsNone) {
    EXPECT_EQ(Client({"-update"}),
              "stopping VUSK service...\ndisabling VUSK service...\nupdating VUSK client...\n"
              "enabling VUSK service...\nstarting VUSK service...\nupdate successful\n");
    EXPECT_EQ(Setup.Runner.Commands,
              (Lines{"systemctl stop vuskclient.service", "systemctl disable vuskclient.service",
                     "cp vuskclient /usr/bin/vuskclient", "systemctl enable vuskclient.service",
                     "systemctl start vuskclient.service"}));
    Setup.Runner.Commands.clear();
    const std::string note = "Note: needs root priviledges (use 'sudo')!\n";
    EXPECT_EQ(Client({"--help"}),
              "Usage: sudo ./vusksetup client -configure ...\tconfigures the client\n"
              "Usage: sudo ./vusksetup client -install \tinstalls the client\n"
              "Usage: sudo ./vusksetup client -update \t\tupdates the client\n" + note);
    EXPECT_EQ(Client({"-update", "-help"}), "Usage: sudo ./vusksetup client -update \t\tupdates the client\n" + note);
    EXPECT_EQ(Client({"-configure", "--help"}),
              "Usage: sudo ./vusksetup client -configure -xml <personal xml config file> -folder "
              "<location of root folder> -linuxname <your linux username>\n" + note);
    bool recognised = true;
    EXPECT_EQ(Setup.RunCommand(CClientCommand::Run, {"client", "-remove"}, &recognised), "");
    EXPECT_FALSE(recognised);
    EXPECT_TRUE(Setup.Runner.Commands.empty());
}

}  // namespace
