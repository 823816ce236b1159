// What the client says about a configuration it cannot use as it stands:
// the file, a section that ends the list, values it does not understand,
// slots out of range, a file others may read.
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

// Tests here compare whole lines of text, not just resulting values. LinesFor is for cases that
// need control of the path or of the entire file; the others go through LoadLogged, which takes
// the general values and the project sections separately.
class LoadConfigMistakes : public LoadConfigTest {
protected:
    // The expected lines are English, so the catalogue has to be loaded before LoadConfig posts
    // anything.
    void SetUp() override { Language.Load(Language_EN); }

    // The lines LoadConfig posts for the file at path.
    std::vector<std::string> LinesFor(const std::string& path) {
        // The recorder must exist before LoadConfig runs, because its window handle is where the
        // lines are sent. Each call takes a fresh queue number, so recorders that follow one
        // another in the same folder do not share one.
        QueueRecorder log(Dir.Path(), ++QueueNumber);
        LoadConfig(CString::FromUtf8(path), log.Dialog.m_hWnd);
        return QueueRecorder::LogTexts(log.Take());
    }
};

// A file that cannot be used: the catalogue line, then what and why.
TEST_F(LoadConfigMistakes, UnusableFileIsNamedWithTheReason) {
    const struct {
        const char* content;  // null: no file
        // '@' stands for the path, which is known only at run time. The two cases where nothing
        // could be parsed expect the catalogue line first; the well-formed file with the wrong
        // root expects its own line alone.
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr,
         {"Unable to read configuration!", "Configuration file '@': No such file or directory"}},
        {"<ZelvaneClient_Config><General></ZelvaneClient_Config>",
         {"Unable to read configuration!",
          "Configuration file '@': not well-formed XML (XML_ERROR_MISMATCHED_ELEMENT at line 1)"}},
        {"<Config><General/></Config>",
         {"Configuration file '@': the root element is not 'ZelvaneClient_Config'"}},
    };
    for (const auto& c : cases) {
        const std::string path = Dir.Path() + (c.content ? "/c.xml" : "/missing.xml");
        // Mode 0600 keeps the warning about a file readable by others out of the lines compared
        // below.
        if (c.content) {
            Dir.WriteFile("c.xml", c.content);
            ::chmod(path.c_str(), 0600);
        }
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            // Only the first '@' of a line is replaced, and a line without one, such as the
            // catalogue line, is kept as it is.
            if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, path);
            expected.push_back(line);
        }
        EXPECT_EQ(LinesFor(path), expected);
        EXPECT_EQ(Config.NumberProjects, 0);
    }
}

// Each section that ends the project list is named with the reason; a
// list that simply ends says nothing.
TEST_F(LoadConfigMistakes, SectionThatEndsTheListIsNamed) {
    // The first case is the control: two valid sections and then the end of the list. The last
    // case also leaves its section valid but numbers it 3, so the gap at 2 is the only thing
    // wrong.
    const struct {
        // Each lambda captures nothing and so converts to a plain function pointer. It changes one
        // field of values that are otherwise valid, so the expected reason can have no other
        // cause.
        void (*spoil)(ProjectValues&);
        int secondNumber;  // the number of the second section
        const char* line;  // empty: no line
    } cases[] = {
        {[](ProjectValues&) {}, 2, ""},
        {[](ProjectValues& v) { v.Rootpath.clear(); }, 2,
         "Project list ends at section 'Project2': it has no Rootpath; later sections are ignored"},
        {[](ProjectValues& v) { v.LinuxUsername = "no-such-account-here"; }, 2,
         "Project list ends at section 'Project2': LinuxUsername 'no-such-account-here' is not a "
         "local account; later sections are ignored"},
        {[](ProjectValues& v) { v.LinuxUsername = "root"; }, 2,
         "Project list ends at section 'Project2': LinuxUsername 'root' has user or group id 0, "
         "which is never accepted; later sections are ignored"},
        {[](ProjectValues&) {}, 3,
         "Project list ends at the missing section 'Project2'; 'Project3' and later sections are "
         "ignored"},
    };
    for (const auto& c : cases) {
        ProjectValues second;
        c.spoil(second);
        const auto lines = LoadLogged("", ProjectValues().Section(1) + second.Section(c.secondNumber));
        // An empty text becomes an empty vector, so the control case fails if any line is posted
        // at all.
        const std::vector<std::string> expected =
            *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(LoadConfigMistakes, GeneralValuesThatAreNotUnderstoodAreNamed) {
    const struct {
        std::string general;
        const char* line;
        int level;
        // In seconds, while the file gives minutes: the default of 5 minutes is 300.
        int interval;
    } cases[] = {
        {XmlElement("LogLevel", "info"),
         "Configuration value LogLevel 'info' is not one of Error, Warning, Info; Warning is used", 1,
         300},
        {XmlElement("ScanIntervallProjects", "0"),
         "Configuration value ScanIntervallProjects '0' is not a positive number of minutes; 5 "
         "minutes are used",
         1, 300},
        {XmlElement("ScanIntervallProjects", "soon"),
         "Configuration value ScanIntervallProjects 'soon' is not a positive number of minutes; 5 "
         "minutes are used",
         1, 300},
    };
    for (const auto& c : cases) {
        // Exactly one line is expected, so the general values left out of the file must not be
        // reported. Level and interval are both checked each time, which shows that one bad value
        // leaves the other at its default.
        EXPECT_EQ(LoadLogged(c.general, ProjectValues().Section(1)), std::vector<std::string>{c.line});
        EXPECT_EQ(Config.LogLevel, c.level);
        EXPECT_EQ(Config.ScanIntervallProjects, c.interval);
    }
}

// Parallel transfer slots: 1 to 8; anything else is named and the default
// of 2 is used.
TEST_F(LoadConfigMistakes, TransferSlotsOutsideTheirRangeAreNamed) {
    // The cases sit on both sides of each bound: 0 and 1, 8 and 9. An empty text counts as not set
    // and gives 2 without a line, while "0" gives the same 2 with one.
    const struct {
        const char* text;
        int slots;
        bool warned;
    } cases[] = {
        {"1", 1, false}, {"4", 4, false}, {"8", 8, false}, {"", 2, false},
        {"0", 2, true},  {"9", 2, true},  {"-1", 2, true}, {"many", 2, true},
    };
    for (const auto& c : cases) {
        // Names the failing text, which the comparison of slots alone would not show.
        SCOPED_TRACE(c.text);
        const auto lines =
            LoadLogged(XmlElement("TransferSlots", c.text), ProjectValues().Section(1));
        EXPECT_EQ(Config.TransferSlots, c.slots);
        const std::vector<std::string> expected =
            c.warned ? std::vector<std::string>{"Configuration value TransferSlots '" +
                                                std::string(c.text) +
                                                "' is not a number from 1 to 8; 2 are used"}
                     : std::vector<std::string>{};
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(LoadConfigMistakes, FileReadableByOthersIsWarnedAbout) {
    // The read bit for others decides: 0644 & 0004 is 4, so the line is posted with the mode in
    // octal.
    FileMode = 0644;
    const auto lines = LoadLogged("", ProjectValues().Section(1));
    EXPECT_EQ(lines, std::vector<std::string>{"Configuration file '" + Path() +
                                              "' is readable by other users (mode 0644) but holds "
                                              "the global key and passwords; chmod 600 it"});
    // 0640 & 0004 is 0: a file the group may read loads without a line.
    FileMode = 0640;
    EXPECT_TRUE(LoadLogged("", ProjectValues().Section(1)).empty());
}

}  // namespace
