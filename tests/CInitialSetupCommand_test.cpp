// vusksetup initial_real and initial_vm against the dev home server, with
// the web stand-in naming the candidates (local-address answer) and the
// current server version. Key texts and the pre-configuration's encrypted
// key were computed with md5sum and openssl, not with our code.
#include "Linux/Setup/CInitialSetupCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/CPacketFrame.h"
#include "Common/Crypto/UserPassword.h"
#include "Linux/Setup/CServerLocator.h"
#include "Linux/Setup/CUserConfigFile.h"
#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/LoopbackListener.h"
#include "support/NoLocales.h"
#include "support/SetupHarness.h"
#include "support/WebStandIn.h"

namespace {

using Lines = std::vector<std::string>;

// The dev server's default key data, "123456789ABCDEFG".
const std::string KeyDataHex = "31323334353637383941424344454647";
// printf '%s' 'q8lp2WXGAEVM-0815sxSTstoroJ' | md5sum | cut -c1-16   -> 3e678fbfb5a8cc0d
// printf '123456789ABCDEFG' | openssl enc -aes-128-ecb -nopad -K <hex of that text> | xxd -p
const std::string PreConfigIdentifier = "VM-0815";
// Belongs to PreConfigIdentifier: the identifier is part of the text whose md5sum gives the
// encryption key, so a change there needs this value computed anew. The plain text is exactly one
// 16-byte block, hence 32 hex digits without padding.
const std::string PreConfigKey = "153616a6d64fadc2b6b09ab25d3c678e";
// The closing line of a run that reached a server but could not complete the configuration.
const std::string Unfinished = "unable to finish initial setup :-(\n";
// Printed when the search ends without a server. It follows the ping line if candidates were
// tried, and comes directly after the first line if the answer itself was unusable.
const std::string NoServer = "unable to get local IP address\ninitial setup already done?\n";

// A loopback port on which nobody listens.
int ClosedPort() {
    int port = 0;
    // The listener picks the port and reports it through the reference; closing it leaves a number
    // on which a connection is refused.
    const int fd = ListenOnLoopback(port);
    ::close(fd);
    return port;
}

std::string Found(int Port) {
    return "RasPi has answered the ping...\nIP: 127.0.0.1\nPort: " + std::to_string(Port) + "\n";
}

class InitialSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected outputs are compared as English text.
        Language.Load(Language_EN);
        Web.UseForWebFetch();
        Server.Configure().GlobalKey = "InitialGlobalKey";
    }

    // The local-address answer: candidates as address and port text.
    void Candidates(const std::vector<std::pair<std::string, std::string>>& List) {
        std::string json = "{\"cmd\": \"internal-ip\", \"keydata\": \"" + KeyDataHex + "\", \"candidates\": [";
        for (std::size_t i = 0; i < List.size(); ++i)
            json += (i ? ", [" : "[") + WebStandIn::Json(List[i].first) + ", " +
                    WebStandIn::Json(List[i].second) + "]";
        ASSERT_EQ(Web.Command(json + "]}"), "OK");
    }
    // Runs initial_real inside the test process and returns its output. Recognised receives
    // whether the command accepted its parameters; the default values form a complete, valid call.
    std::string Real(const Lines& After = {"-project", "Fotos", "-user", "anna", "-password", "geheim 123"},
                     bool* Recognised = nullptr) {
        Lines arguments = {"initial_real"};
        arguments.insert(arguments.end(), After.begin(), After.end());
        return Setup.RunCommand(CInitialSetupCommand::RunReal, arguments, Recognised);
    }
    // Writes vm.xml into the setup folder. Without the WWWPort element the file is still
    // well-formed XML but counts as incomplete.
    void WritePreConfig(const std::string& Port, bool WithWWWPort = true) {
        Setup.Folder.WriteFile("vm.xml",
                               "<?xml version=\"1.0\"?>\n<ZelvaneServer_VM_PreConfig><PreConfig>"
                               "<ServerIP>127.0.0.1</ServerIP><ServerPort>" + Port + "</ServerPort>" +
                               (WithWWWPort ? "<WWWPort>8080</WWWPort>" : "") +
                               "<Identifier>" + PreConfigIdentifier + "</Identifier><Key>" +
                               PreConfigKey + "</Key></PreConfig></ZelvaneServer_VM_PreConfig>\n");
    }
    std::string Virtual() {
        // The file is named without a folder; the command looks for it in the setup folder, where
        // WritePreConfig puts it.
        return Setup.RunCommand(CInitialSetupCommand::RunVirtual,
                                {"initial_vm", "-xml", "vm.xml", "-project", "Fotos", "-user", "anna",
                                 "-password", "geheim 123"});
    }
    // The lines of a written user configuration file.
    std::string Created(const std::string& Name) {
        return "created user config XML: " + Name + "\nfull path: " + Setup.Path(Name) + "\n";
    }
    // The lines of an accepted configuration.
    std::string Transmitted(const std::string& Name) {
        return "configuration transmitted to RasPi - success :-)\n"
               "next, as root: sudo vusksetup client -configure -xml '" + Setup.Path(Name) +
               "' -folder <project folder> -linuxname <account>\n";
    }

    WebStandIn Web;
    DevServer Server;
    SetupHarness Setup;
};

TEST_F(InitialSetupTest, ARealServerIsFoundReadAndConfigured) {
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    const std::string expected = "trying to get local IP address of RasPi...\n"
                                 "trying to ping the RasPi...\n" + Found(Server.Port()) +
                                 "trying to configure initial project\n" +
                                 Created("VUSK-Fotos_anna.xml") + Transmitted("VUSK-Fotos_anna.xml");
    EXPECT_EQ(Real(), expected);

    const std::string path = Setup.Path("VUSK-Fotos_anna.xml");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds keys and passwords, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The ten elements, in their order, below the root.
    const std::string text = Setup.Folder.ReadFile("VUSK-Fotos_anna.xml");
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The secrets are stored as hex of whole 16-byte blocks, 32 digits each. The global key may
    // take several blocks; the two passwords used here fit into one.
    const std::regex order(
        "<Client_PreConfiguration>\\s*<Server>127.0.0.1</Server>\\s*<ListenPort>" +
        std::to_string(Server.Port()) +
        "</ListenPort>\\s*<GlobalKey>([0-9a-f]{32})+</GlobalKey>\\s*<PasswordRemote>[0-9a-f]{32}</PasswordRemote>"
        "\\s*<IsVM>false</IsVM>\\s*<WWWPort>80</WWWPort>\\s*<RelayServiceIdentifier>"
        "0123456789ABCDEF0123456789ABCDEF</RelayServiceIdentifier>\\s*<Projectname>Fotos</Projectname>"
        "\\s*<Username>anna</Username>\\s*<Userpassword>[0-9a-f]{32}</Userpassword>\\s*</Client_PreConfiguration>");
    EXPECT_TRUE(std::regex_search(text, order)) << text;
    // The pattern shows only the form of the secrets. Reading them back through CUserConfigFile
    // shows that they decrypt to the server's key, its remote password and the user's password.
    CUserConfigFile file;
    ASSERT_TRUE(file.Load(path));
    EXPECT_EQ(file.Secret(L"GlobalKey"), CString(L"InitialGlobalKey"));
    EXPECT_EQ(file.Secret(L"PasswordRemote"), CString(L"remote"));
    EXPECT_EQ(file.Secret(L"Userpassword"), CString(L"geheim 123"));

    // The server is set up now: a second run stops before the file.
    ::unlink(path.c_str());
    // The output must match up to the line before "created" and then end with the refusal. The
    // file was removed above, so a file found afterwards could only come from this run.
    EXPECT_EQ(Real(), expected.substr(0, expected.find("created")) +
                          "initial setup was already done\n" + Unfinished);
    EXPECT_FALSE(Setup.Folder.ReadFile("VUSK-Fotos_anna.xml").size());
}

TEST_F(InitialSetupTest, CandidatesOfTheLocalAddressAnswer) {
    Server.Start();
    const std::string server = std::to_string(Server.Port());
    const std::string closed = std::to_string(ClosedPort());
    // A key text of the accepted length, 32 hex digits, with the separator in front. The bodies
    // below add the address and the port in the same way.
    const std::string key = "</br>" + std::string(32, 'a');
    const std::string ping = "trying to get local IP address of RasPi...\ntrying to ping the RasPi...\n";
    struct Case {
        const char* Name;
        std::string Body;  // empty: the stand-in's own answer for the candidates
        std::vector<std::pair<std::string, std::string>> List;
        std::string Output;  // up to the end of the search
    };
    // The search gives up after three candidates: in the third case the server stands in fourth
    // and fifth place and is not found. An entry with an empty port is passed over and the next
    // one is tried. A wrong first field or a lone "1" ends the run before the ping line, a short
    // key text only after it.
    const Case cases[] = {
        {"first field 0", "0" + key + "</br>127.0.0.1</br>" + server, {},
         "trying to get local IP address of RasPi...\n" + NoServer},
        {"no separator", "1", {}, "trying to get local IP address of RasPi...\n" + NoServer},
        {"only the fourth of five answers", "",
         {{"127.0.0.1", closed}, {"127.0.0.1", closed}, {"127.0.0.1", closed}, {"127.0.0.1", server},
          {"127.0.0.1", server}},
         ping + NoServer},
        {"empty port, then the server", "", {{"127.0.0.1", ""}, {"127.0.0.1", server}},
         ping + Found(Server.Port()) + "trying to configure initial project\n"},
        {"an address with a path is not taken", "",
         {{"127.0.0.1/x?", server}}, ping + NoServer},
        {"key text too short", "1</br>abc</br>127.0.0.1</br>" + server, {}, ping + NoServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Body.empty()) {
            // A body set by an earlier case would otherwise still be served in place of the answer
            // built from the candidates.
            Web.Forget("/dns/getinternalip.php");
            Candidates(c.List);
        } else {
            Web.SetAnswer("/dns/getinternalip.php", c.Body);
        }
        const std::string out = Real();
        EXPECT_EQ(out.substr(0, c.Output.size()), c.Output);
        // Only a found server lets the run go on past the search, so there the start of the output
        // is compared; in the other cases the output must end where Output ends.
        if (c.Output.find("answered") == std::string::npos) {
            EXPECT_EQ(out, c.Output);
        }
    }
}

TEST_F(InitialSetupTest, AServerThatRefusesAfterTheFileKeepsTheFile) {
    // The server is already set up, but the question that would reveal it gets no reply. The run
    // therefore writes the user file and learns of the refusal only when it transmits the
    // configuration.
    Server.Configure().Setup = {{"InitialSetupDone", "true"}};
    Server.AddFault(DevServer::Fault::Drop, PacketCommand::GetFirstProject);  // looks not done
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    const std::string out = Real({"-project", "My Fotos", "-user", "anna maria", "-password", "pw"});
    EXPECT_NE(out.find(Created("VUSK-My_Fotos_anna_maria.xml") + "initial setup was already done\n" +
                       Unfinished),
              std::string::npos)
        << out;
    CUserConfigFile file;
    ASSERT_TRUE(file.Load(Setup.Path("VUSK-My_Fotos_anna_maria.xml")));
    // Spaces become underscores in the file name only; the values inside keep them.
    EXPECT_EQ(file.Value(L"Projectname"), CString(L"My Fotos"));
    EXPECT_EQ(file.Value(L"Username"), CString(L"anna maria"));
}

TEST_F(InitialSetupTest, AVirtualServerFromItsPreConfiguration) {
    Server.Start();
    WritePreConfig(std::to_string(Server.Port()));
    // Address and port come from the file, so the search through the local-address answer and its
    // two lines are absent.
    EXPECT_EQ(Virtual(), "trying to connect to your virtual RasPi...\n" + Found(Server.Port()) +
                             "trying to configure initial project\n" + Created("VUSK-Fotos_anna.xml") +
                             Transmitted("VUSK-Fotos_anna.xml"));
    CUserConfigFile file;
    ASSERT_TRUE(file.Load(Setup.Path("VUSK-Fotos_anna.xml")));
    EXPECT_TRUE(file.IsVM());
    // The web port is taken from the pre-configuration, where a real server's file gets 80. The
    // relay identifier and the global key are still read from the server.
    EXPECT_EQ(file.Value(L"WWWPort"), CString(L"8080"));
    EXPECT_EQ(file.Value(L"RelayServiceIdentifier"), CString(L"0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(file.Secret(L"GlobalKey"), CString(L"InitialGlobalKey"));
}

TEST_F(InitialSetupTest, UnusablePreConfigurationsConnectNowhere) {
    Server.Start();
    WritePreConfig(std::to_string(Server.Port()), false);
    EXPECT_EQ(Virtual(), "pre-config XML incomplete\n");
    Setup.Folder.WriteFile("vm.xml", "not xml");
    // Only the start is compared (rfind with position 0), because the rest of the message is the
    // XML parser's own error name.
    EXPECT_EQ(Virtual().rfind("unable to open pre-config XML\n" + Setup.Path("vm.xml") + ": not well-formed XML (XML_", 0),
              0u);
    // This file is complete, so the run does try to connect and fails only there.
    WritePreConfig(std::to_string(ClosedPort()));
    EXPECT_EQ(Virtual(), "trying to connect to your virtual RasPi...\n" + NoServer);
}

TEST_F(InitialSetupTest, ReadingAServerWithTheWrongKeyData) {
    Server.Configure().Setup = {{"KeyData", "00000000000000000000000000000000"}};
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    // The key reads as other text, and the next command keyed with it fails.
    const std::string out = Real();
    // The ping does not depend on the key data, so the server is found as usual. The global key
    // that is read is wrong without an error of its own, and the fault shows one command later, at
    // the remote password.
    EXPECT_NE(out.find(Found(Server.Port()) + "unable to read remote password from RasPi\n" + Unfinished),
              std::string::npos)
        << out;
    EXPECT_TRUE(Setup.Folder.Entries().size() <= 1u);  // no user configuration
}

TEST_F(InitialSetupTest, AnOlderServerIsToldAboutItsUpdate) {
    // Server and web version are compared as major * 100 + minor, so this server counts as 620.
    Server.Configure().Setup = {{"VersionMajor", "6"}, {"VersionMinor", "20"}};
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    const std::string notice = "server update available - will be updated\n";
    struct Case {
        std::string Version;
        bool Notice;
    };
    // 6.21 gives 621 and is newer than 620; 6.20 is equal and gives no notice. Text that is no
    // number gives none either, nor does a minor part of ten digits, although as a plain number it
    // would exceed 20.
    for (const Case& c : {Case{"6.21", true}, Case{"6.20", false}, Case{"6.2", false},
                          Case{"six", false}, Case{"6.2100000001", false}}) {
        SCOPED_TRACE(c.Version);
        Web.SetAnswer("/helper/getappversion.php", c.Version);
        const std::string out = Real();  // refused after the first run: enough for the notice
        // The version is compared before the server's refusal, so the notice appears in the later
        // runs as well.
        EXPECT_EQ(out.find(notice) != std::string::npos, c.Notice) << out;
    }
    EXPECT_EQ(CInitialSetupCommand::CurrentVersion(L"6.21"), 621);
    EXPECT_EQ(CInitialSetupCommand::CurrentVersion(L"7"), 700);
    // An empty answer gives -1, which is below the version of any server and so never leads to a
    // notice.
    EXPECT_EQ(CInitialSetupCommand::CurrentVersion(L""), -1);
}

TEST_F(InitialSetupTest, ParametersAreCheckedBeforeAnything) {
    // 30 characters are the longest accepted value and 31 are refused. The third case has project
    // and user at the limit, so the password alone causes the refusal.
    const std::string p30(30, 'p'), p31(31, 'p');
    struct Case {
        Lines After;
        std::string Output;
        bool Recognised;
    };
    const std::string length = "check length restrictions of parameters (see manual)\n";
    const Case cases[] = {
        {{"-project", "P", "-user", "u"}, "incomplete parameters\n", false},
        {{"-project", p31, "-user", "u", "-password", "x"}, length, false},
        {{"-project", p30, "-user", p30, "-password", p31}, length, false},
        {{"-project", "P", "-user", "u", "-password"}, "incomplete parameters\n", false},
        {{"--help"},
         "Usage: ./vusksetup initial_real -project '<project name>' -user '<user name>' -password '<password>'\n"
         "Use single quotation marks for project / username and password!\n",
         true},
    };
    for (const Case& c : cases) {
        // Starts with the opposite of the expected value, so the check also fails if the command
        // leaves it unset.
        bool recognised = !c.Recognised;
        EXPECT_EQ(Real(c.After, &recognised), c.Output);
        EXPECT_EQ(recognised, c.Recognised);
    }
    // The whole program adds the general help after a refused parameter.
    const std::string out = Setup.Run({"initial_vm", "-xml", std::string(61, 'x'), "-project", "P",
                                       "-user", "u", "-password", "x"});
    EXPECT_NE(out.find(length + "Usage: ./vusksetup command [options] ...\n"), std::string::npos) << out;
    // No run in this test may have asked for the local address: parameters are refused before the
    // search begins.
    for (const std::string& request : Web.Requests())
        EXPECT_EQ(request.find("getinternalip"), std::string::npos);
}

// A run against a second server with the same project and user must not
// destroy the only copy of the first server's key: the earlier file becomes
// "<name>.bak", owner-only, replacing an older one.
TEST_F(InitialSetupTest, AFailedSecondSetupKeepsTheFirstFile) {
    const std::string name = "VUSK-Fotos_anna.xml";
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    ASSERT_NE(Real().find("success"), std::string::npos);
    // Kept to compare the backup byte for byte. The file's mode is then widened to 0644, so the
    // 0600 expected at the end shows that the backup's rights are narrowed and not just carried
    // over.
    const std::string first = Setup.Folder.ReadFile(name);
    ::chmod(Setup.Path(name).c_str(), 0644);
    Setup.Folder.WriteFile(name + ".bak", "an older backup");

    DevServer second;
    second.Configure().GlobalKey = "SecondServerKey";
    // The second server answers everything up to the transmission, so the run fails only after the
    // new user file has been written.
    second.AddFault(DevServer::Fault::Drop, PacketCommand::SetRaspiConfig);
    second.Start();
    Web.Forget("/dns/getinternalip.php");
    // Project and user are the defaults again, so the second run arrives at the same file name.
    Candidates({{"127.0.0.1", std::to_string(second.Port())}});
    const std::string out = Real();
    // The message about the backup follows the created file and comes before the failure, so the
    // owner learns of it even when the setup does not complete.
    EXPECT_NE(out.find(Created(name) + "the earlier file of that name is kept as " + Setup.Path(name) +
                       ".bak\nfailed to transmit configuration\n" + Unfinished),
              std::string::npos)
        << out;
    EXPECT_EQ(Setup.Folder.ReadFile(name + ".bak"), first);
    struct stat st {};
    ASSERT_EQ(::stat(Setup.Path(name + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CUserConfigFile file;
    ASSERT_TRUE(file.Load(Setup.Path(name)));
    EXPECT_EQ(file.Secret(L"GlobalKey"), CString(L"SecondServerKey"));  // the new key is not lost either
}

// Repeats a piece of several bytes, such as one UTF-8 character, which the count constructor of
// std::string cannot do.
std::string Repeated(const std::string& Piece, int Times) {
    std::string text;
    for (int i = 0; i < Times; ++i) text += Piece;
    return text;
}

// The request carries bytes, 9 + the five values' UTF-8 bytes at most 240:
// the owner's values are checked before anything is contacted, all five
// (with the server's key and e-mail) before the user file is written.
TEST_F(InitialSetupTest, TheConfigurationRequestHasAByteBudget) {
    const std::string email(40, 'e');
    Server.Configure().Setup = {{"Email", email}};
    Server.Start();
    Candidates({{"127.0.0.1", std::to_string(Server.Port())}});
    const std::string ja = Repeated("\xe5\x86\x99", 30);  // 30 characters, 90 bytes
    const std::string ru = Repeated("\xd0\xb6", 30);       // 30 characters, 60 bytes
    const std::string length = "check length restrictions of parameters (see manual)\n";
    // 240 bytes less the 9 fixed ones leave 231 for the five values.
    const std::string budget = "the server's configuration request holds 231 bytes of text, these values take ";

    bool recognised = true;
    // Each value keeps to the limit of 30 characters, but together they take 3 * 90 = 270 bytes.
    // That is over 231 even without the server's values, so the run is refused as a parameter
    // error.
    EXPECT_EQ(Real({"-project", ja, "-user", ja, "-password", ja}, &recognised),
              length + budget + "270 (a letter outside ASCII takes 2 to 4 bytes):\n"
              "-project: 90 bytes (30 characters)\n-user: 90 bytes (30 characters)\n"
              "-password: 90 bytes (30 characters)\n");
    EXPECT_FALSE(recognised);
    // Must stand before the next run, which does ask for the local address.
    for (const std::string& request : Web.Requests()) EXPECT_EQ(request.find("getinternalip"), std::string::npos);

    // 180 bytes pass alone; with the key (16) and the e-mail (40) they do not.
    const std::string out = Real({"-project", ru, "-user", ru, "-password", ru}, &recognised);
    EXPECT_TRUE(recognised);
    EXPECT_NE(out.find("trying to configure initial project\n" + length + budget +
                       "236 (a letter outside ASCII takes 2 to 4 bytes):\n"
                       "-project: 60 bytes (30 characters)\n-user: 60 bytes (30 characters)\n"
                       "-password: 60 bytes (30 characters)\n"
                       "the server's global key: 16 bytes (16 characters)\n"
                       "the administrator's e-mail (from the server): 40 bytes (40 characters)\n" + Unfinished),
              std::string::npos)
        << out;
    EXPECT_TRUE(Setup.Folder.Entries().empty());  // no user file

    // Exactly 240: taken.
    const std::string password = Repeated("\xd0\xb6", 27) + "x";  // 55 bytes
    EXPECT_NE(Real({"-project", ru, "-user", ru, "-password", password}).find("success"), std::string::npos);
}

// The whole program on a system without en_US.UTF-8 (an empty LOCPATH hides
// every generated locale): the names reach the server and the file whole.
TEST_F(InitialSetupTest, NonAsciiNamesArriveWholeWithoutAnEnglishLocale) {
    Server.Start();
    WritePreConfig(std::to_string(Server.Port()));
    std::vector<std::string> environment = NoLocales(Setup.Folder.Path());
    environment.push_back("ZELVANE_SERVICE_BASE=" + Web.BaseUrl());
    environment.push_back("ZELVANE_CA_FILE=" + WebStandIn::CaFile());
    ChildProcess program(ChildProcess::Built("vusksetup"),
                         {"initial_vm", "-xml", "vm.xml", "-project", "Familienfotos K\xc3\xa4the", "-user",
                          "j\xc3\xbcrgen", "-password", "M\xc3\xbcller1"},
                         environment, Setup.Folder.Path());
    // The child runs in the setup folder, so it finds vm.xml there and writes the user file next
    // to it.
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0);
    EXPECT_NE(program.Stdout().find("configuration transmitted to RasPi - success :-)"), std::string::npos)
        << program.Stdout();

    // Asks the server directly what it stored, so the names are checked on the far side of the
    // transfer and not just in the program's output.
    CNetzwerkHandlingSetup net;
    net.SetSettlePause(0);
    ASSERT_TRUE(net.Connect(L"127.0.0.1", Server.Port(), nullptr, 2000));
    CString project, user, group, realname, email;
    bool done = false;
    ASSERT_TRUE(net.CommandGetFirstProject(project, user, group, realname, email, CString(), done));
    EXPECT_TRUE(done);
    // Compared as UTF-8 bytes, so the result does not depend on the locale of the test process.
    EXPECT_EQ(project.ToUtf8(), "Familienfotos K\xc3\xa4the");
    EXPECT_EQ(user.ToUtf8(), "j\xc3\xbcrgen");
    CUserConfigFile file;
    // In the file name only the space is replaced; the umlauts stay as their UTF-8 bytes.
    ASSERT_TRUE(file.Load(Setup.Path("VUSK-Familienfotos_K\xc3\xa4the_j\xc3\xbcrgen.xml")));
    EXPECT_EQ(file.Secret(L"Userpassword").ToUtf8(), "M\xc3\xbcller1");
}

}  // namespace
