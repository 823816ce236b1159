// vusksetup's frame: start-up checks, dispatch, help and version, option
// parsing. Runs in the test process against the web stand-in, with the
// shell commands recorded instead of run; two runs of the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/CGetWebpage.h"
#include "Linux/Setup/CSetupChecks.h"
#include "Linux/Setup/CSetupOptions.h"
#include "support/ChildProcess.h"
#include "support/NoLocales.h"
#include "support/SetupHarness.h"
#include "support/WebStandIn.h"

namespace {

using Lines = std::vector<std::string>;

const std::string Banner = "Zelvane - Setup\n";
const std::string GeneralHelp =
    "Usage: ./vusksetup command [options] ...\n"
    "Commands:\n"
    " wifi\t\tconfigure wifi of the RasPi server\n"
    " initial_real\tfirst time setup of a 'real' RasPi server\n"
    " initial_vm\tfirst time setup of a virtual RasPi server\n"
    " client\t\tconfigure the Linux client\n"
    " android\tconfigure the Android client\n"
    " updateserver\tupdate the RasPi server\n"
    " user\t\trun user handling\n"
    " password\tconvert plain password to encrypted / hashed\n"
    " --help\t\tshow this help\n"
    " --version\tshow version info\n"
    "\n"
    "You may add '--help' to any command to get more help on the command.\n";
const std::string NoInternet = "no internet connection, unable to proceed :-(\n";
const std::string Outdated = "setup outdated, please update :-(\n";
const std::string Version = "Version: 6.21\n";
const std::string VersionPath = "/secret/getsetupversion.php";

// The service base points at a closed loopback port while it lives.
class NoNetwork {
public:
    // The initialiser list reads the old base before the body overwrites it. The base belongs to
    // the whole process, so the object has to live as long as the run it is meant for.
    NoNetwork() : Saved(CGetWebpage::ServiceBase()) { CGetWebpage::SetServiceBase("https://127.0.0.1:1"); }
    // Restores the base even when an ASSERT leaves the test early; later tests in this process
    // would otherwise still ask the closed port.
    ~NoNetwork() { CGetWebpage::SetServiceBase(Saved); }

private:
    std::string Saved;
};

TEST(vusksetup, WithoutArgumentsOnlyTheHelpAndNoRequest) {
    WebStandIn web;
    web.UseForWebFetch();
    SetupHarness setup;
    EXPECT_EQ(setup.Run({}), Banner + GeneralHelp);
    EXPECT_TRUE(web.Requests().empty());
    EXPECT_TRUE(setup.Runner.Commands.empty());
}

// The detail line after "no internet connection" (libcurl's words vary).
const std::string Unreachable = "vendor service https://127.0.0.1:1: Couldn't connect to server";

// Output with the line that starts with Prefix cut out (Prefix itself kept).
std::string CutLine(const std::string& Output, const std::string& Prefix) {
    // Cuts from the end of Prefix to the next line feed, which stays: with Prefix "ab", the line
    // "ab cd" becomes "ab". Output without Prefix comes back unchanged. A line feed has to follow
    // Prefix, since substr throws std::out_of_range when find returns npos.
    const std::size_t at = Output.find(Prefix);
    if (at == std::string::npos) return Output;
    return Output.substr(0, at + Prefix.size()) + Output.substr(Output.find('\n', at));
}

TEST(vusksetup, WithoutNetworkOnlyHelpAndVersionWork) {
    NoNetwork offline;
    struct Case {
        Lines Arguments;
        std::string Output;
    };
    // Help and version carry no error line because they do not depend on the network. A command
    // meets the check before it is recognised, so a real one and "nonsense" print the same.
    const Case cases[] = {
        {{"--help"}, Banner + GeneralHelp},
        {{"-help"}, Banner + GeneralHelp},
        {{"--version"}, Banner + Version},
        {{"-version"}, Banner + Version},
        {{"wifi", "-list"}, Banner + NoInternet + Unreachable + "\n" + GeneralHelp},
        {{"nonsense"}, Banner + NoInternet + Unreachable + "\n" + GeneralHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        SetupHarness setup;
        EXPECT_EQ(CutLine(setup.Run(c.Arguments), Unreachable), c.Output);
    }
}

// A certificate that cannot be checked is not "no internet": the detail says
// what lies behind it.
TEST(vusksetup, ACertificateProblemIsNamed) {
    WebStandIn wrongHost(WebStandIn::Certificate::WrongHost);
    wrongHost.UseForWebFetch();
    SetupHarness setup;
    const std::string out = setup.Run({"wifi", "-list"});
    const std::string hint = " - its certificate could not be checked: is the package ca-certificates "
                             "installed and the system clock right?\n";
    // Checked in pieces, because libcurl's own words stand between the service address and the
    // hint and are not compared.
    EXPECT_EQ(out.substr(0, Banner.size() + NoInternet.size()), Banner + NoInternet);
    EXPECT_NE(out.find(NoInternet + "vendor service " + wrongHost.BaseUrl() + ": "), std::string::npos) << out;
    EXPECT_NE(out.find(hint + GeneralHelp), std::string::npos) << out;
}

// Bytes that are not UTF-8 would reach the server cut short at the first
// bad one; they are refused before anything runs, named by position and
// option, never shown.
TEST(vusksetup, AnArgumentThatIsNotUtf8IsRefused) {
    WebStandIn web;
    web.UseForWebFetch();
    const std::string refusal = " is not valid UTF-8 text; set the terminal to UTF-8 and type it again\n";
    struct Case {
        Lines Arguments;
        std::string Line;
    };
    // Positions count from 1 with the command word included, so the -password value of initial_vm
    // is argument 9. The option is named only if one stands before the value. The bytes E9, E4 and
    // EF open a three-byte character that the next letter breaks off; C3 lacks its second byte.
    const Case cases[] = {
        {{"password", "secret\xe9pw"}, "argument 2"},
        {{"initial_vm", "-xml", "vm.xml", "-project", "Fotos", "-user", "anna", "-password", "secret\xe9pw"},
         "argument 9 (the value of -password)"},
        {{"initial_real", "-project", "Familienfotos K\xe4the", "-user", "anna", "-password", "pw"},
         "argument 3 (the value of -project)"},
        {{"initial_real", "-project", "P", "-user", "j\xc3", "-password", "pw"}, "argument 5 (the value of -user)"},
        {{"w\xefi", "-list"}, "argument 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        web.ClearRequests();
        SetupHarness setup;
        const std::string out = setup.Run(c.Arguments);
        EXPECT_EQ(out, Banner + c.Line + refusal);
        EXPECT_EQ(setup.Status, 2);
        EXPECT_TRUE(web.Requests().empty());
        EXPECT_TRUE(setup.Runner.Commands.empty());
    }
    SetupHarness setup;
    // Counter-check: the same command accepts a complete two-byte character, so text outside ASCII
    // is not refused as such.
    setup.Run({"password", "M\xc3\xbcller1"});
    EXPECT_EQ(setup.Status, 0);
}

class ConfirmedRelease : public ::testing::Test {
protected:
    void SetUp() override { Web.UseForWebFetch(); }
    WebStandIn Web;
    SetupHarness Setup;
};

TEST_F(ConfirmedRelease, CommandsAreRecognisedByTheirArguments) {
    const std::string wifiHelp =
        "Usage: ./vusksetup wifi -scan ...\t\tscan for network and generate a list\n"
        "Usage: ./vusksetup wifi -list\t\t\tshow list of networks (previously scanned)\n"
        "Usage: ./vusksetup wifi -generate ...\t\tgenerate configuration\n";
    struct Case {
        Lines Arguments;
        std::string Output;
    };
    // "incomplete parameters" means the form was recognised but lacks values; general help means
    // that none matched. So command words are case-sensitive, android takes neither zero nor two
    // further arguments, and an empty password counts as none.
    const Case cases[] = {
        {{"wifi", "--help"}, Banner + wifiHelp},
        {{"wifi", "-scan", "-help"}, Banner + "Usage: ./vusksetup wifi -scan -adapter <name of wifi adapter>\n"},
        {{"wifi", "-scan"}, Banner + "incomplete parameters\n"},
        {{"wifi"}, Banner + GeneralHelp},
        {{"wifi", "-other"}, Banner + GeneralHelp},
        {{"Wifi", "-list"}, Banner + GeneralHelp},
        {{"android"}, Banner + GeneralHelp},
        {{"android", "a.xml", "b.xml"}, Banner + GeneralHelp},
        {{"password", ""}, Banner + GeneralHelp},
        {{"nonsense"}, Banner + GeneralHelp},
        {{"--version"}, Banner + Version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + (c.Arguments.size() > 1 ? " " + c.Arguments[1] : ""));
        EXPECT_EQ(Setup.Run(c.Arguments), c.Output);
    }
}

TEST_F(ConfirmedRelease, TheServiceIsAskedWithTheRunIdentifier) {
    Setup.Run({"--version"});
    const std::vector<std::string> requests = Web.Requests();
    ASSERT_FALSE(requests.empty());
    const std::string& last = requests.back();
    const std::string prefix = VersionPath + "?identifier=";
    ASSERT_EQ(last.substr(0, prefix.size()), prefix);
    // The identifier is 32 bytes written as two hexadecimal digits each, and nothing may follow it
    // in the query.
    EXPECT_EQ(last.size(), prefix.size() + 64);
}

TEST_F(ConfirmedRelease, AnOutdatedReleaseRunsNoCommand) {
    EXPECT_EQ(Web.Command("{\"cmd\": \"setup-release\", \"release\": 10}"), "OK");
    EXPECT_EQ(Setup.Run({"wifi", "-list"}), Banner + Outdated + GeneralHelp);
    EXPECT_EQ(Setup.Run({"--help"}), Banner + GeneralHelp);
    // An answer that arrives but cannot be decoded counts as outdated, not as a missing
    // connection.
    Web.SetAnswer(VersionPath, "not hexadecimal");
    EXPECT_EQ(Setup.Run({"wifi", "-list"}), Banner + Outdated + GeneralHelp);
}

TEST_F(ConfirmedRelease, OpenSSLIsInstalledOnlyWhenItsVersionLacksBuildInfo) {
    struct Case {
        const char* Output;
        bool Installs;
    };
    // The build line counts only when something stands before it: at position 0 it is treated like
    // a missing one.
    const Case cases[] = {
        {"OpenSSL 3.0.19\nbuilt on: today\n", false},
        {"built on: at the very start\n", true},
        {"", true},
        {"sh: 1: openssl: not found\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Output);
        SetupHarness setup;
        setup.Runner.ReadOutput = c.Output;
        const std::string out = setup.Run({"--version"});
        // The version command runs in each case, and first. Comparing the whole list also rules
        // out any further command.
        Lines expected = {"openssl version -a 2>/dev/null"};
        if (c.Installs) expected.push_back("sudo apt-get install openssl ca-certificates -y");
        EXPECT_EQ(setup.Runner.Commands, expected);
        EXPECT_EQ(out, Banner + (c.Installs ? "OpenSSL missing, installing...\n" : "") + Version);
        EXPECT_TRUE(setup.Folder.Entries().empty());  // no output.txt
    }
}

// An answer as the service would build it, encrypted with our AES.
std::string ServiceAnswer(const CString& Identifier, std::uint8_t M0, std::uint8_t M1,
                          std::uint8_t Release, int Blocks = 1) {
    // The marker bytes lie at offsets 1 and 2 of the plain text and the release at 6; the rest is
    // filler. Blocks are AES blocks of 16 bytes, so 16 of them make 256 bytes and 17 make 272.
    std::string plain(16 * Blocks, '\x7F');
    plain[1] = static_cast<char>(M0);
    plain[2] = static_cast<char>(M1);
    plain[6] = static_cast<char>(Release);
    CAES aes;
    // The key depends on the run identifier, so an answer fits only the run that asked: under
    // another identifier it does not decrypt to the marker.
    aes.SetKey(CCommandKey::Derive(BuildSettings::SetupVersionKeyTemplate, Identifier));
    char encrypted[1024];
    unsigned int length = 0;
    aes.EncryptBinary(plain.data(), static_cast<unsigned int>(plain.size()), encrypted, &length);
    return CAES::Bin2HexString(encrypted, length).ToUtf8();
}

TEST(CSetupChecks, OnlyAWellFormedConfirmationOfRelease11Counts) {
    const CString id = CSetupChecks::MakeRunIdentifier();
    const std::uint8_t m0 = BuildSettings::SetupAnswerMarker[0], m1 = BuildSettings::SetupAnswerMarker[1];
    std::string upper = ServiceAnswer(id, m0, m1, 11);
    // toupper is defined only for EOF and the values of unsigned char, hence the inner cast. The
    // digits keep their meaning in capitals, so the answer must still be confirmed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* Name;
        std::string Answer;
        bool Confirms;
    };
    // Release 12 shows that a newer release is refused too, not just an older one. m1 ^ 1 flips a
    // single bit of the marker; 16 digits are 8 bytes, half a block; 32 times z has the length of
    // a block but holds no digit.
    const Case cases[] = {
        {"release 11", ServiceAnswer(id, m0, m1, 11), true},
        {"upper case", upper, true},
        {"16 blocks", ServiceAnswer(id, m0, m1, 11, 16), true},
        {"17 blocks: beyond 256 bytes", ServiceAnswer(id, m0, m1, 11, 17), false},
        {"release 12", ServiceAnswer(id, m0, m1, 12), false},
        {"wrong marker", ServiceAnswer(id, m0, m1 ^ 1, 11), false},
        {"another identifier", ServiceAnswer(CSetupChecks::MakeRunIdentifier(), m0, m1, 11), false},
        {"half a block", ServiceAnswer(id, m0, m1, 11).substr(0, 16), false},
        {"not hexadecimal", std::string(32, 'z'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CSetupChecks::Confirms(CString::FromUtf8(c.Answer), id), c.Confirms);
    }
}

TEST(CSetupChecks, RunIdentifierIs32NonZeroRandomBytes) {
    const std::string first = CSetupChecks::MakeRunIdentifier().ToUtf8();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Steps by two to look at whole bytes: "A00B" is A0 and 0B, so its adjoining zeros are
    // allowed.
    for (std::size_t i = 0; i < first.size(); i += 2) EXPECT_NE(first.substr(i, 2), "00");
    EXPECT_NE(CSetupChecks::MakeRunIdentifier().ToUtf8(), first);
}

TEST(CSetupOptions, ValuesFollowTheirNames) {
    struct Case {
        Lines Arguments;  // the command word first
        std::string Project, User;
    };
    // A known name takes the next argument as its value, but that argument is not skipped
    // afterwards. In the fourth case -project gets "-user", and then -user, examined in turn, gets
    // "x". Names are case-sensitive, and unknown words such as "other" are passed over.
    const Case cases[] = {
        {{"client", "-project", "a", "-user", "b"}, "a", "b"},
        {{"client", "-project", "a", "-project", "b"}, "b", ""},  // the later one wins
        {{"client", "-project", "a", "-user"}, "a", ""},          // a name in last place is ignored
        {{"client", "-project", "-user", "x"}, "-user", "x"},     // a value is examined as a name too
        {{"-project", "a"}, "", ""},                              // position 0 is the command word
        {{"client", "-Project", "a", "other", "-user", "u"}, "", "u"},
        {{"client"}, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<CString> arguments;
        for (const std::string& a : c.Arguments) arguments.push_back(CString::FromUtf8(a));
        // The list holds the names to look for; Get gives an empty string for one that received no
        // value.
        const CSetupOptions options(arguments, {L"-project", L"-user"});
        EXPECT_EQ(options.Get(L"-project").ToUtf8(), c.Project);
        EXPECT_EQ(options.Get(L"-user").ToUtf8(), c.User);
    }
}

// The real program: its output on stdout, nothing on stderr, status 0 (2
// for an argument that is not UTF-8), also without any locale installed
// (an empty LOCPATH hides them). The second run has no openssl on its PATH,
// only a sudo that does nothing: the failed check says nothing on stderr.
TEST(vusksetup, TheProgramPrintsAndEndsWithZero) {
    TempDir tools;
    // Takes the place of the real sudo, so the run installs nothing. It works with the reduced
    // PATH because it names /bin/sh in full and exit is built into the shell.
    tools.WriteFile("sudo", "#!/bin/sh\nexit 0\n");
    ::chmod((tools.Path() + "/sudo").c_str(), 0755);
    struct Case {
        Lines Arguments;
        std::string Path;  // empty: the test's own
        std::string Output;
        int Status;
    };
    // The first run prints its help without the openssl check, so it may keep the test's PATH. The
    // second still prints the version although the service address is closed. The third is refused
    // before that check and ends with 2.
    const Case cases[] = {
        {{}, "", Banner + GeneralHelp, 0},
        {{"--version"}, tools.Path(), Banner + "OpenSSL missing, installing...\n" + Version, 0},
        {{"password", "\xff"}, "",
         Banner + "argument 2 is not valid UTF-8 text; set the terminal to UTF-8 and type it again\n", 2},
    };
    for (const Case& c : cases) {
        TempDir folder;
        std::vector<std::string> environment = NoLocales(folder.Path());
        environment.push_back("ZELVANE_SERVICE_BASE=https://127.0.0.1:1");
        if (!c.Path.empty()) environment.push_back("PATH=" + c.Path);
        ChildProcess program(ChildProcess::Built("vusksetup"), c.Arguments, environment, folder.Path());
        ASSERT_TRUE(program.Start());
        EXPECT_EQ(program.Wait(std::chrono::seconds(60)), c.Status);
        EXPECT_EQ(program.Stdout(), c.Output);
        EXPECT_EQ(program.Stderr(), "");
        EXPECT_TRUE(folder.Entries().empty());
    }
}

}  // namespace
