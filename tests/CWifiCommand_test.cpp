/*
 * Runs the wifi sub-commands through the setup harness and compares their printed output and the
 * files they leave in its folder. Control follows the order a user needs: a scan turns network
 * names into wifi.xml, a listing numbers them from that file, and generating picks one by number
 * and writes wpa.conf. The harness holds the state these steps share, namely the folder and the
 * scanner with its preset names. Tests of the later steps therefore scan first, except where the
 * missing list is the point. Much of the rest concerns input that must not reach wpa.conf
 * unchecked, such as odd network names and passwords.
 */
#include "Linux/Setup/CWifiCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Common/XML/CXML.h"
#include "support/SetupHarness.h"

namespace {

using Lines = std::vector<std::string>;

class WifiTest : public ::testing::Test {
protected:
    // Puts the command word "wifi" in front, as on a real command line, and returns what the
    // command printed. Recognised may stay null when a test does not care whether the sub-command
    // was known.
    std::string Wifi(const Lines& After, bool* Recognised = nullptr) {
        Lines arguments = {"wifi"};
        arguments.insert(arguments.end(), After.begin(), After.end());
        return Setup.RunCommand(CWifiCommand::Run, arguments, Recognised);
    }
    // Leaves a wifi.xml with these names behind, which -list and -generate need. IDs count from 1
    // in the order given, and a second call changes the names for later scans too.
    void Scanned(const Lines& Names) {
        Setup.Scanner.Networks = Names;
        Wifi({"-scan", "-adapter", "wlan0"});
    }
    std::string Read(const char* Name) { return Setup.Folder.ReadFile(Name); }

    SetupHarness Setup;
};

TEST_F(WifiTest, ScanOfANonWirelessInterfaceFindsNothingAndKeepsTheList) {
    Setup.Folder.WriteFile("wifi.xml", "earlier list");
    Setup.Scanner.RealScan = true;  // the Wireless Tools library itself
    EXPECT_EQ(Wifi({"-scan", "-adapter", "lo"}), "scanning for networks...\nno networks found\n");
    // Linux interface names hold at most 15 characters, so 40 cannot name a device. The result
    // must be the same plain message as for an interface without wireless.
    EXPECT_EQ(Wifi({"-scan", "-adapter", std::string(40, 'x')}),
              "scanning for networks...\nno networks found\n");
    // An empty result must not replace the list of an earlier scan.
    EXPECT_EQ(Read("wifi.xml"), "earlier list");
}

TEST_F(WifiTest, ScanKeepsTheFirst25NetworksInScanOrder) {
    Lines names;
    for (int i = 1; i <= 30; ++i) names.push_back("Net " + std::to_string(i));
    // Names are neither merged nor dropped, because the position in the list is the ID that
    // -generate takes. The hidden network therefore prints as an empty line and still uses up
    // number 3.
    names[1] = names[0];  // two access points of one network stay two entries
    names[2] = "";        // a hidden network
    Setup.Scanner.Networks = names;
    const std::string out = Wifi({"-scan", "-adapter", "wlan0"});
    std::string expected = "scanning for networks...\nfound 25 network(s):\n";
    for (int i = 0; i < 25; ++i) expected += names[i] + "\n";
    EXPECT_EQ(out, expected + "list of networks written to XML\n");
    // The scanner was asked exactly once, with the adapter name passed through unchanged.
    EXPECT_EQ(Setup.Scanner.Adapters, Lines{"wlan0"});

    const std::string xml = Read("wifi.xml");
    EXPECT_EQ(xml.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(xml.find("<wifi_list>"), std::string::npos);
    EXPECT_NE(xml.find("<count>25</count>"), std::string::npos);
    EXPECT_NE(xml.find("<netowrk_1>Net 1</netowrk_1>"), std::string::npos);
    EXPECT_NE(xml.find("<netowrk_2>Net 1</netowrk_2>"), std::string::npos);
    EXPECT_NE(xml.find("<netowrk_25>Net 25</netowrk_25>"), std::string::npos);
    // The limit holds for the file as well as for the screen, so no ID above 25 can be chosen
    // later.
    EXPECT_EQ(xml.find("netowrk_26"), std::string::npos);
    EXPECT_LT(xml.find("<count>"), xml.find("<netowrk_1>"));
}

TEST_F(WifiTest, ListShowsTheScannedNamesNumbered) {
    Scanned({"Home", "Caf\xc3\xa9 Central", "Office"});
    EXPECT_EQ(Wifi({"-list"}), "total 3 network(s):\nid\tname\n1\tHome\n2\tCaf\xc3\xa9 Central\n3\tOffice\n");
    EXPECT_EQ(Wifi({"-list", "other.xml"}), Wifi({"-list"}));  // the file name is not used
}

TEST_F(WifiTest, ListAndGenerateWithoutAList) {
    const std::string missing =
        "Unable to load XML configuration\n" + Setup.Path("wifi.xml") + ": No such file or directory\n";
    EXPECT_EQ(Wifi({"-list"}), missing);
    // The failed load is reported first, and the ID is then judged against an empty list, which
    // makes even 1 invalid.
    EXPECT_EQ(Wifi({"-generate", "-id", "1", "-password", "secret12"}), missing + "invalid ID\n");
    EXPECT_TRUE(Setup.Folder.Entries().empty());
}

// Ssid and Psk as they stand after "ssid=" and "psk=".
std::string WpaConfWithPsk(const std::string& Ssid, const std::string& Psk) {
    return "\nctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=GB\n\n"
           "network={\n\tssid=" + Ssid + "\n\tpsk=" + Psk + "\n\tkey_mgmt=WPA-PSK\n}\n\n";
}

// Covers the passphrase case, where psk stands in quotes. A 64-digit key goes to WpaConfWithPsk
// directly, since there the quotes must be absent.
std::string WpaConf(const std::string& Ssid, const std::string& Password) {
    return WpaConfWithPsk(Ssid, "\"" + Password + "\"");
}

TEST_F(WifiTest, GenerateWritesTheChosenNetworkForItsOwnerOnly) {
    Scanned({"Home", "Office", "Garden Shed \xc3\xa4"});
    const std::string written = "setup has written local 'wpa.conf'\ncopy to USB stick and insert in RasPi\n";
    struct Case {
        Lines Options;
        std::string Output;
    };
    // Three networks were scanned, so 4 is just past the end and 0 just before the start. An
    // option without its value counts as missing.
    const Case cases[] = {
        {{"-id", "4", "-password", "secret12"}, "invalid ID\n"},
        {{"-id", "0", "-password", "secret12"}, "invalid ID\n"},
        {{"-id", "three", "-password", "secret12"}, "invalid ID\n"},
        {{"-id", "3"}, "incomplete parameters\n"},
        {{"-password", "secret12"}, "incomplete parameters\n"},
        {{"-id", "3", "-password"}, "incomplete parameters\n"},
    };
    for (const Case& c : cases) {
        Lines arguments = {"-generate"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        EXPECT_EQ(Wifi(arguments), c.Output);
    }
    // None of the refused calls may have created a wpa.conf.
    EXPECT_EQ(Setup.Folder.Entries(), Lines{"wifi.xml"});

    EXPECT_EQ(Wifi({"-generate", "-id", "3", "-password", "my secret pw"}), written);
    EXPECT_EQ(Read("wpa.conf"), WpaConf("\"Garden Shed \xc3\xa4\"", "my secret pw"));
    struct stat info {};
    ASSERT_EQ(::stat(Setup.Path("wpa.conf").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits, including setuid, setgid and
    // sticky. The file holds the password in clear text, so only its owner may read it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Replaced, mode still 0600.
    ::chmod(Setup.Path("wpa.conf").c_str(), 0644);
    // Options may come in either order, and a repeated one takes its last value: "x" alone would
    // be too short, but "second12" replaces it.
    EXPECT_EQ(Wifi({"-generate", "-password", "x", "-id", "1", "-password", "second12"}), written);
    EXPECT_EQ(Read("wpa.conf"), WpaConf("\"Home\"", "second12"));
    ASSERT_EQ(::stat(Setup.Path("wpa.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(WifiTest, ANameThatWouldBreakOutOfItsQuotesIsWrittenInHex) {
    Scanned({"evil\"\n\tkey_mgmt=NONE"});
    Wifi({"-generate", "-id", "1", "-password", "secret12"});
    // Left in quotes, the name would close the string and add a key_mgmt line of its own. Without
    // quotes wpa_supplicant reads ssid as hexadecimal, so the 20 bytes become 40 harmless digits.
    EXPECT_EQ(Read("wpa.conf"), WpaConf("65ed8b2a2fdf3b7a510c9882a8910cd30bcb1026", "secret12"));
}

// Names are bytes from the air: printed escaped (an ESC sequence would
// retitle the terminal), kept whole in a well-formed wifi.xml, and written
// in hexadecimal into wpa.conf where they are not printable UTF-8.
TEST_F(WifiTest, HostileAndLatin1NamesKeepTheirBytes) {
    const Lines names = {"\x1b]0;owned\x07Home", "Caf\xe9", "Caf\xc3\xa9", "line\nbreak"};
    const std::string shown = "\\x1b]0;owned\\x07Home\nCaf\\xe9\nCaf\xc3\xa9\nline\\x0abreak\n";
    Setup.Scanner.Networks = names;
    EXPECT_EQ(Wifi({"-scan", "-adapter", "wlan0"}),
              "scanning for networks...\nfound 4 network(s):\n" + shown + "list of networks written to XML\n");
    CXML xml;
    EXPECT_TRUE(xml.LoadFile(CString::FromUtf8(Setup.Path("wifi.xml")))) << Read("wifi.xml");
    std::string numbered, rest = shown;
    // Peels one line off rest per round and numbers it. This works because the line break inside
    // the fourth name is printed as \x0a, so each name takes exactly one line.
    for (int i = 1; !rest.empty(); ++i) {
        numbered += std::to_string(i) + "\t" + rest.substr(0, rest.find('\n') + 1);
        rest.erase(0, rest.find('\n') + 1);
    }
    EXPECT_EQ(Wifi({"-list"}), "total 4 network(s):\nid\tname\n" + numbered);

    struct Case {
        const char* Id;
        std::string Ssid;
    };
    // The second name is Latin-1 and keeps its single byte e9; turning it into UTF-8 would name a
    // different network. The third is valid UTF-8 and stays quoted.
    const Case cases[] = {
        {"1", "1b5d303b6f776e656407486f6d65"},
        {"2", "436166e9"},
        {"3", "\"Caf\xc3\xa9\""},
        {"4", "6c696e650a627265616b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        Wifi({"-generate", "-id", c.Id, "-password", "secret12"});
        EXPECT_EQ(Read("wpa.conf"), WpaConf(c.Ssid, "secret12"));
    }
}

// What wpa_supplicant takes: a passphrase of 8 to 63 printable ASCII
// characters (quoted) or a key of 64 hexadecimal digits (as it is).
TEST_F(WifiTest, OnlyPasswordsThatWpaSupplicantTakesAreWritten) {
    Scanned({"Home"});
    const std::string refused =
        "the wifi password must be 8 to 63 printable ASCII characters or 64 hexadecimal digits; nothing written\n";
    // Both are exactly 64 digits long, the second in mixed case.
    const std::string key(64, 'a'), hex = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
    struct Case {
        std::string Password;
        std::string Psk;  // empty: refused
    };
    // The lengths 7, 8, 63 and 64 mark both ends of the passphrase range. Quotes and backslashes
    // inside a passphrase are written without escaping. At 64 characters only hexadecimal digits
    // pass, so 64 times z is refused.
    const Case cases[] = {
        {"1234567", ""},
        {"12345678", "\"12345678\""},
        {"pass word \"quoted\" \\ ~", "\"pass word \"quoted\" \\ ~\""},
        {std::string(63, 'z'), "\"" + std::string(63, 'z') + "\""},
        {std::string(64, 'z'), ""},
        {key, key},
        {hex, hex},
        {hex + "0", ""},
        {"secret12\n\tkey_mgmt=NONE", ""},
        {"p\xc3\xa4ssword", ""},
        {"tab\tpassword", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Password);
        ::unlink(Setup.Path("wpa.conf").c_str());
        // The wpa.conf of the round before has just been removed, so a file found now can only
        // come from this call.
        const std::string out = Wifi({"-generate", "-id", "1", "-password", c.Password});
        if (c.Psk.empty()) {
            EXPECT_EQ(out, refused);
            EXPECT_EQ(Setup.Folder.Entries(), Lines{"wifi.xml"});
        } else {
            EXPECT_EQ(Read("wpa.conf"), WpaConfWithPsk("\"Home\"", c.Psk));
        }
    }
}

TEST_F(WifiTest, HelpAndUnknownSubCommands) {
    struct Case {
        Lines After;
        std::string Output;
        bool Recognised;
    };
    const Case cases[] = {
        {{"-help"},
         "Usage: ./vusksetup wifi -scan ...\t\tscan for network and generate a list\n"
         "Usage: ./vusksetup wifi -list\t\t\tshow list of networks (previously scanned)\n"
         "Usage: ./vusksetup wifi -generate ...\t\tgenerate configuration\n",
         true},
        {{"-list", "--help"}, "Usage: ./vusksetup wifi -list <name of xml config file>\n", true},
        {{"-generate", "-help"},
         "Usage: ./vusksetup wifi -generate -id <id of SSID> -password '<wifi password>'\n"
         "Use single quotation marks for the wifi password!\n",
         true},
        {{"-scan"}, "incomplete parameters\n", true},
        {{"-scan", "-adapter"}, "incomplete parameters\n", true},
        {{"-SCAN"}, "", false},
    };
    for (const Case& c : cases) {
        // Starts with the opposite of the expected answer, so the check fails if the command never
        // sets the flag.
        bool recognised = !c.Recognised;
        EXPECT_EQ(Wifi(c.After, &recognised), c.Output);
        EXPECT_EQ(recognised, c.Recognised);
    }
    // Asking for help, leaving out the adapter or misspelling the sub-command must not start a
    // scan.
    EXPECT_TRUE(Setup.Scanner.Adapters.empty());
}

}  // namespace
