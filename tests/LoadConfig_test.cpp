/*
 * Writes small XML configurations, loads them and checks what ends up in the global Config, in
 * RunState and in the linked list of projects that starts at Config.FirstProject. Load and
 * LoadLogged put a file together from general elements and numbered project sections; LoadLogged
 * also returns the lines posted. Config is shared by all loads, so a test that loads several times
 * relies on each load replacing the values and the list of the one before. The last tests change a
 * password in the file with SaveUserpassword and look at the file itself as well as at the values
 * read back.
 */
#include "Linux/Client/LoadConfig.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Crypto/UserPassword.h"
#include "Common_Linux/CTempFolder.h"
#include "Linux/Client/SaveUserpassword.h"
#include "support/LoadConfigStand.h"

namespace {

TEST_F(LoadConfigTest, UnreadableFileKeepsDefaultsAndLoadsNoProject) {
    // A project is loaded first, so the zero below shows that a failed load drops the former list
    // and not merely that there was none.
    Load("", ProjectValues().Section(1));
    ASSERT_EQ(Config.NumberProjects, 1);

    // The cast gives both entries the type const char*; with a bare nullptr the list would have no
    // common type to deduce. Null means no file, the other entry is XML cut off before its
    // elements are closed.
    for (const char* content : {static_cast<const char*>(nullptr), "<ZelvaneClient_Config><General>"}) {
        if (content) Dir.WriteFile("ZelvaneClient.xml", content);
        const std::string path = content ? Path() : Dir.Path() + "/missing.xml";
        LoadConfig(CString::FromUtf8(path));
        // The path is recorded even when nothing could be read from it.
        EXPECT_EQ(Config.ConfigPath.ToUtf8(), path);
        EXPECT_EQ(Config.NumberProjects, 0);
        EXPECT_EQ(Config.FirstProject, nullptr);
        // Set from the command line only.
        EXPECT_EQ(Config.TempFolder.ToUtf8(), CTempFolder::DefaultPath);
        // These defaults are not those of a readable file that leaves the value out: the level is
        // 2 here but 1 there, the server address "localhost" but empty there, and the folder icon
        // off but on there. The next test holds the other set.
        EXPECT_EQ(Config.LogLevel, 2);
        EXPECT_EQ(Config.ScanIntervallProjects, 300);
        EXPECT_EQ(Config.ServerListenPort, 50000);
        EXPECT_TRUE(Config.ServerAddress == L"localhost");
        EXPECT_FALSE(Config.RelayService);
        EXPECT_FALSE(Config.SetClientFolderIcon);
        EXPECT_EQ(Config.DiscSpaceWarningLevel, 1u);
        EXPECT_EQ(Config.DiscSpaceErrorLevel, 1u);
    }
}

TEST_F(LoadConfigTest, AbsentGeneralValuesTakeTheirFileDefaults) {
    Load("");
    EXPECT_TRUE(Config.ClientName == L"Client without name");
    EXPECT_TRUE(Config.GlobalKey.IsEmpty());
    EXPECT_EQ(Config.LogLevel, 1);
    EXPECT_EQ(Config.ScanIntervallProjects, 300);
    EXPECT_EQ(Config.ServerListenPort, 50000);
    EXPECT_TRUE(Config.ServerAddress.IsEmpty());  // not "localhost"
    // The route takes its server address from the same element, so it is empty too.
    EXPECT_TRUE(RunState.Route.ServerIP.IsEmpty());
    EXPECT_FALSE(Config.RelayService);
    EXPECT_TRUE(Config.RelayMachineIdentifier.IsEmpty());
    EXPECT_FALSE(Config.ShowBallonMessages);
    EXPECT_TRUE(Config.SetClientFolderIcon);
    EXPECT_EQ(Config.DiscSpaceWarningLevel, 1u);
    EXPECT_EQ(Config.DiscSpaceErrorLevel, 1u);
    EXPECT_TRUE(Config.ConflictCopies);
    EXPECT_EQ(Config.TransferSlots, 2);
    EXPECT_EQ(Config.NumberProjects, 0);
}

TEST_F(LoadConfigTest, GeneralValuesAreRead) {
    // The literal is split after \xBC because the "c" of "che" is a hex digit and would be taken
    // into the escape. The blanks around the name are there to be trimmed. The key is written in
    // encoded form and must come back as plain text.
    Load(Element("ClientName", "  K\xC3\xBC" "che  ") + Element("GlobalKey", Encoded("0123456789abcdef")) +
         Element("LogLevel", "Error") + Element("ScanIntervallProjects", "1") +
         Element("ServerListenPort", "50123") + Element("ServerAddress", "127.0.0.1") +
         Element("ActivateRelayService", "yes") + Element("RelayServiceIdentifier", "ab12cd") +
         Element("ShowBallonMessages", "TRUE") + Element("SetClientFolderIcon", "no") +
         Element("DiscSpaceWarningLevel", "10") + Element("DiscSpaceErrorLevel", "5"));
    EXPECT_EQ(Config.ClientName.ToUtf8(), "K\xC3\xBC" "che");
    EXPECT_TRUE(Config.GlobalKey == L"0123456789abcdef");
    EXPECT_EQ(Config.LogLevel, 0);
    // One minute in the file is 60 seconds in Config.
    EXPECT_EQ(Config.ScanIntervallProjects, 60);
    EXPECT_EQ(Config.ServerListenPort, 50123);
    EXPECT_TRUE(Config.ServerAddress == L"127.0.0.1");
    EXPECT_TRUE(RunState.Route.ServerIP.Get() == L"127.0.0.1");
    EXPECT_TRUE(Config.RelayService);
    // The identifier is converted to upper case on reading.
    EXPECT_TRUE(Config.RelayMachineIdentifier == L"AB12CD");
    EXPECT_TRUE(Config.ShowBallonMessages);
    EXPECT_FALSE(Config.SetClientFolderIcon);
    EXPECT_EQ(Config.DiscSpaceWarningLevel, 10u);
    EXPECT_EQ(Config.DiscSpaceErrorLevel, 5u);
}

TEST_F(LoadConfigTest, LogLevelWordsAreExact) {
    // Case matters: "info" and "ERROR" give 1, the same level as an unknown word such as "Debug"
    // or a missing element.
    const struct { const char* word; int level; } cases[] = {
        {"Error", 0}, {"Warning", 1}, {"Info", 2}, {"info", 1}, {"ERROR", 1}, {"Debug", 1},
    };
    for (const auto& c : cases) {
        Load(Element("LogLevel", c.word));
        EXPECT_EQ(Config.LogLevel, c.level) << c.word;
    }
}

TEST_F(LoadConfigTest, BooleansAndIntegers) {
    // Case does not matter here, unlike for the log level. Only the listed forms of true, yes and
    // 1 switch the value on; "on" and "2" count as false.
    const struct { const char* text; bool value; } booleans[] = {
        {"true", true}, {"True", true}, {"YES", true}, {"1", true},
        {"no", false},  {"0", false},   {"on", false}, {"2", false},
    };
    for (const auto& c : booleans) {
        Load(Element("ActivateRelayService", c.text));
        EXPECT_EQ(Config.RelayService, c.value) << c.text;
    }
    const struct { const char* text; int seconds; } intervals[] = {
        // 0 or less would stop every later cycle: the default of 5 minutes.
        {"1", 60}, {"0", 300}, {"-2", 300}, {"abc", 300}, {"12abc", 720}, {"99999999999", 300},
        // Beyond what an int holds in seconds: the longest interval, no overflow.
        {"35791394", 2147483640}, {"35791395", INT_MAX}, {"2147483647", INT_MAX},
        {"-2147483648", 300},
    };
    // Leading digits are enough, so "12abc" is 12 minutes or 720 seconds. 35791394 * 60 =
    // 2147483640 still fits an int, while one minute more would be 2147483700 and is held at
    // INT_MAX. "99999999999" does not fit an int even as minutes and falls back to 300 instead of
    // the longest interval.
    for (const auto& c : intervals) {
        Load(Element("ScanIntervallProjects", c.text));
        EXPECT_EQ(Config.ScanIntervallProjects, c.seconds) << c.text;
    }
    // Conflict copies keep data: only the word "false" switches them off.
    const struct { const char* text; bool value; } copies[] = {
        {"false", false}, {" false ", false}, {"true", true}, {"", true}, {"0", true},
        {"no", true},
    };
    // "0" and "no", which are false for the other switches, leave conflict copies on, and so does
    // an empty element. Blanks around "false" are ignored.
    for (const auto& c : copies) {
        Load(Element("ConflictCopies", c.text));
        EXPECT_EQ(Config.ConflictCopies, c.value) << c.text;
    }
}

TEST_F(LoadConfigTest, ProjectFieldsAreRead) {
    ProjectValues values;
    values.Rootpath = "/home/anna/B\xC3\xBC" "cher";
    Load("", values.Section(1));
    ASSERT_EQ(Config.NumberProjects, 1);
    const CProject* p = Config.FirstProject;
    // Stops the test here, since the checks below dereference p.
    ASSERT_NE(p, nullptr);
    // getpwnam returns storage that a later lookup may overwrite, so it is called after Load and
    // its result is used before anything else is loaded.
    const passwd* daemon = getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    EXPECT_TRUE(p->Projectname == L"Documents");
    EXPECT_EQ(p->ProjectIndex, 1u);
    EXPECT_EQ(p->Rootpath.ToUtf8(), values.Rootpath);
    EXPECT_TRUE(p->Username == L"anna");
    EXPECT_TRUE(p->LinuxUsername == L"daemon");
    EXPECT_EQ(p->LinuxUserID, daemon->pw_uid);
    EXPECT_EQ(p->LinuxGroupID, daemon->pw_gid);
    EXPECT_TRUE(p->Userpassword == L"s3cret");
    // The name of the section in the file, as opposed to the name of the project. SaveUserpassword
    // finds the section to change by a name of this form.
    EXPECT_TRUE(p->XMLProjectname == L"Project1");
    EXPECT_FALSE(p->ChangePassword);
    EXPECT_FALSE(p->Ready);
    EXPECT_EQ(p->NumberFolderFilters, 0);
    EXPECT_EQ(p->NumberFileFilters, 0);
    EXPECT_EQ(p->pNetwork, nullptr);
    EXPECT_EQ(p->NextProject, nullptr);
}

TEST_F(LoadConfigTest, ProjectsAreListedInOrderUpToTheFirstGap) {
    ProjectValues first, second, third;
    second.Projectname = "Music";
    third.Projectname = "Photos";
    // Section 3 is missing, so "Photos" in section 4 is not reached and the count stays at 2.
    Load("", first.Section(1) + second.Section(2) + third.Section(4));
    EXPECT_EQ(Config.NumberProjects, 2);
    EXPECT_EQ(Projectnames(), "Documents;Music;");
    EXPECT_EQ(Config.FirstProject->NextProject->ProjectIndex, 2u);
    EXPECT_TRUE(Config.FirstProject->NextProject->XMLProjectname == L"Project2");

    // The second load replaces the list of the first: "Music" is gone, and the gap now comes right
    // after section 1.
    Load("", first.Section(1) + third.Section(3));
    EXPECT_EQ(Config.NumberProjects, 1);
    EXPECT_EQ(Projectnames(), "Documents;");
}

// An invalid Project2 ends the list, and the valid Project3 behind it is
// never read.
TEST_F(LoadConfigTest, InvalidSectionEndsTheList) {
    // Every case spoils one field of a section that is otherwise valid. The root account does
    // exist but is refused all the same, unlike the unknown one, which cannot be looked up.
    const struct { const char* why; void (*spoil)(ProjectValues&); } cases[] = {
        {"no Projectname", [](ProjectValues& v) { v.Projectname.clear(); }},
        {"no Rootpath", [](ProjectValues& v) { v.Rootpath.clear(); }},
        {"no Username", [](ProjectValues& v) { v.Username.clear(); }},
        {"no LinuxUsername", [](ProjectValues& v) { v.LinuxUsername.clear(); }},
        {"no Userpassword", [](ProjectValues& v) { v.Userpassword.clear(); }},
        {"root account", [](ProjectValues& v) { v.LinuxUsername = "root"; }},
        {"unknown account", [](ProjectValues& v) { v.LinuxUsername = "zelvane-no-such-user"; }},
    };
    for (const auto& c : cases) {
        ProjectValues spoilt;
        c.spoil(spoilt);
        // The third section has the same default name as the first, so reading on past the spoilt
        // one would give "Documents;Documents;".
        Load("", ProjectValues().Section(1) + spoilt.Section(2) + ProjectValues().Section(3));
        EXPECT_EQ(Config.NumberProjects, 1) << c.why;
        EXPECT_EQ(Projectnames(), "Documents;") << c.why;
    }
}

// A value that is not UTF-8 would be read cut short ("/home/anna/P" for
// "/home/anna/P\xff-private"): the section is refused with a line that
// names the element, and the list ends there.
TEST_F(LoadConfigTest, ProjectValueThatIsNotUtf8EndsTheList) {
    // Different ways to be invalid: \xC3 announces a second byte that "r" is not, \xFF and \xFE
    // never occur in UTF-8, \xED\xA0\x80 encodes a surrogate, and \x80 is a continuation byte with
    // nothing before it.
    const struct { const char* element; void (*spoil)(ProjectValues&); } cases[] = {
        {"Projectname", [](ProjectValues& v) { v.Projectname = "Pay\xC3roll"; }},
        {"Rootpath", [](ProjectValues& v) { v.Rootpath = "/home/anna/P\xFF-private"; }},
        {"Username", [](ProjectValues& v) { v.Username = "anna\xED\xA0\x80"; }},
        {"FilterFolder2", [](ProjectValues& v) {
             // The first filter is valid, so the line has to name the element that is at fault and
             // not just the first of its kind.
             v.Extra = Element("FilterFolder1", "cache") + Element("FilterFolder2", "tmp\xFE");
         }},
        {"FilterFile1", [](ProjectValues& v) { v.Extra = Element("FilterFile1", "\x80.bak"); }},
    };
    for (const auto& c : cases) {
        ProjectValues spoilt;
        c.spoil(spoilt);
        const auto lines = LoadLogged("", ProjectValues().Section(1) + spoilt.Section(2) +
                                              ProjectValues().Section(3));
        EXPECT_EQ(Projectnames(), "Documents;") << c.element;
        // One line in all: the general message about where the project list ends is not posted as
        // well.
        EXPECT_EQ(lines, std::vector<std::string>{
                             "Configuration value is not valid UTF-8, the project list ends before "
                             "this section: 'Project2/" + std::string(c.element) + "'"});
    }
}

// A global value that is not UTF-8 keeps its default, and the line says so.
TEST_F(LoadConfigTest, GlobalValueThatIsNotUtf8KeepsItsDefault) {
    // Cut short at the bad byte, "Info\xFF" would give level 2 and "1\xFF" 60 seconds, so the
    // defaults 1 and 300 below show that the whole value was refused. \xC0\xAE is an overlong form
    // of ".", which is not valid UTF-8 either.
    const auto lines = LoadLogged(Element("ClientName", "Lap\xFFtop") +
                                      Element("ServerAddress", "home\xC0\xAE.example") +
                                      Element("LogLevel", "Info\xFF") +
                                      Element("ScanIntervallProjects", "1\xFF") +
                                      Element("ServerListenPort", "50001"),
                                  ProjectValues().Section(1));
    EXPECT_TRUE(Config.ClientName == L"Client without name");
    EXPECT_TRUE(Config.ServerAddress.IsEmpty());
    EXPECT_EQ(Config.LogLevel, 1);
    EXPECT_EQ(Config.ScanIntervallProjects, 300);
    // The bad values around it affect neither this valid one nor the project section.
    EXPECT_EQ(Config.ServerListenPort, 50001);
    EXPECT_EQ(Config.NumberProjects, 1);
    std::vector<std::string> expected;
    // In alphabetical order, to match the sorted lines; the order in which LoadConfig posts them
    // is left open.
    for (const char* element : {"ClientName", "LogLevel", "ScanIntervallProjects", "ServerAddress"})
        expected.push_back("Configuration value is not valid UTF-8, its default is used: 'General/" +
                           std::string(element) + "'");
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
}

TEST_F(LoadConfigTest, UndecodablePasswordStillLoadsTheProject) {
    ProjectValues values;
    values.Userpassword = "not-a-password";
    values.LinuxUsername = "nobody";
    Load("", values.Section(1));
    ASSERT_EQ(Config.NumberProjects, 1);
    // A password that is present but cannot be decoded is left empty and the project stays in the
    // list, whereas a missing password ends the list.
    EXPECT_TRUE(Config.FirstProject->Userpassword.IsEmpty());
}

TEST_F(LoadConfigTest, FiltersStopAtTheFirstGapOrTheHundredth) {
    ProjectValues values;
    // One more than the limit: folder101 must be left out, which makes index 99 with "folder100"
    // the last entry.
    for (int i = 1; i <= 101; ++i)
        values.Extra += Element("FilterFolder" + std::to_string(i), "folder" + std::to_string(i));
    // The empty third element counts as a gap, so "*.bak" behind it is not read and two file
    // filters remain.
    values.Extra += Element("FilterFile1", "*.tmp") + Element("FilterFile2", "~*") +
                    Element("FilterFile3", "") + Element("FilterFile4", "*.bak");
    Load("", values.Section(1));
    ASSERT_EQ(Config.NumberProjects, 1);
    const CProject* p = Config.FirstProject;
    ASSERT_EQ(p->NumberFolderFilters, 100);
    EXPECT_TRUE(p->FolderFilters[0] == L"folder1");
    EXPECT_TRUE(p->FolderFilters[99] == L"folder100");
    ASSERT_EQ(p->NumberFileFilters, 2);
    EXPECT_TRUE(p->FileFilters[0] == L"*.tmp");
    EXPECT_TRUE(p->FileFilters[1] == L"~*");
}

TEST_F(LoadConfigTest, SavedPasswordIsReadBackAndTheFileIsOwnerOnly) {
    ProjectValues first, second;
    second.Projectname = "Music";
    Load(Element("ClientName", "desk"), first.Section(1) + second.Section(2));
    // The mode is widened first, so the 0600 found afterwards must come from SaveUserpassword.
    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);

    ASSERT_TRUE(SaveUserpassword(CString::FromUtf8(Path()), L"Project2", CString::FromUtf8("n\xC3\xA9w")));
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permissions with
    // the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Calls LoadConfig on the file as SaveUserpassword left it. The client name and the first
    // project's password must have survived the rewrite; only the second password differs.
    LoadConfig(CString::FromUtf8(Path()));
    ASSERT_EQ(Config.NumberProjects, 2);
    EXPECT_TRUE(Config.ClientName == L"desk");
    EXPECT_TRUE(Config.FirstProject->Userpassword == L"s3cret");
    EXPECT_EQ(Config.FirstProject->NextProject->Userpassword.ToUtf8(), "n\xC3\xA9w");
}

TEST_F(LoadConfigTest, SavingIntoAMissingSectionChangesNothing) {
    Load("", ProjectValues().Section(1));
    const std::string before = Dir.ReadFile("ZelvaneClient.xml");
    // Three separate reasons to refuse: a section that does not exist, an empty password, and a
    // file that does not exist.
    EXPECT_FALSE(SaveUserpassword(CString::FromUtf8(Path()), L"Project7", L"new"));
    EXPECT_FALSE(SaveUserpassword(CString::FromUtf8(Path()), L"Project1", CString()));
    EXPECT_FALSE(SaveUserpassword(CString::FromUtf8(Dir.Path() + "/missing.xml"), L"Project1", L"new"));
    EXPECT_EQ(Dir.ReadFile("ZelvaneClient.xml"), before);
    // A refused save leaves no temporary file behind and does not create missing.xml.
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"ZelvaneClient.xml"});
}

}  // namespace
