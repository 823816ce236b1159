#include "Linux/Client/LoadConfig.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Crypto/UserPassword.h"
#include "Common/XML/CXML.h"

namespace {

const CString RootName(L"ZelvaneClient_Config");
const CString GeneralName(L"General");
// The words of LogLevel, indexed by their level.
const CString LogLevelWords[] = {CString(L"Error"), CString(L"Warning"), CString(L"Info")};
constexpr int DefaultIntervalMinutes = 5;
constexpr int DefaultTransferSlots = 2;
constexpr int MostTransferSlots = 8;
// How far past the end of the project list sections are looked for, to
// name those that the end makes the client ignore.
constexpr unsigned int IgnoredSectionLookAhead = 100;

void SetDefaults(const CString& ConfigPath) {
    Config.ConfigPath = ConfigPath;
    Config.LogLevel = LoglevelInfo;
    Config.ScanIntervallProjects = 300;
    Config.ServerListenPort = 50000;
    Config.ServerAddress = L"localhost";
    Config.RelayService = false;
    Config.RelayMachineIdentifier.Empty();
    Config.ShowBallonMessages = false;
    Config.SetClientFolderIcon = false;
    Config.DiscSpaceWarningLevel = 1;
    RunState.Readings.DiscSpaceWarningLevelRaised = false;
    Config.DiscSpaceErrorLevel = 1;
    RunState.Readings.DiscSpaceErrorLevelRaised = false;
    Config.ConflictCopies = true;
    Config.TransferSlots = DefaultTransferSlots;
}

void DropProjects() {
    while (CProject* project = Config.FirstProject) {
        Config.FirstProject = project->NextProject;
        delete project;
    }
    Config.NumberProjects = 0;
}

// Reader for the elements of one section directly below the root. A value
// whose text is not valid UTF-8 would be read cut short at the fault (a
// Rootpath ".../P\xff-private" as ".../P"), so it is refused: it reads as
// absent, an Error line names the element, and Refused() tells the caller.
class CSection {
public:
    CSection(CXML& xml, CString name, void* hWnd) : Xml(xml), Name(std::move(name)), Log(hWnd) {}

    CString Text(const wchar_t* key) const {
        return Exact(key) ? Xml.GetStringValue(2, key, RootName, Name) : CString();
    }
    int Int(const wchar_t* key, int fallback) const {
        return Exact(key) ? Xml.GetIntValue(2, key, fallback, RootName, Name) : fallback;
    }
    bool Bool(const wchar_t* key, bool fallback) const {
        return Exact(key) ? Xml.GetBoolValue(2, key, fallback, RootName, Name) : fallback;
    }
    int Enum(const wchar_t* key, const CString* words, int count, int fallback) const {
        return Exact(key) ? Xml.GetEnumValue(2, key, words, count, fallback, RootName, Name)
                          : fallback;
    }
    // The text again, for a second look at a value already read: a refused
    // value reads as absent without a second report.
    CString TextAgain(const wchar_t* key) const {
        return Xml.IsValueExact(2, key, RootName, Name) ? Xml.GetStringValue(2, key, RootName, Name)
                                                        : CString();
    }
    const CString& SectionName() const { return Name; }
    bool Refused() const { return RefusedValue; }

private:
    bool Exact(const wchar_t* key) const {
        if (Xml.IsValueExact(2, key, RootName, Name)) return true;
        RefusedValue = true;
        const bool general = Name == GeneralName;
        CString text;
        text.Format(L"Configuration value is not valid UTF-8, %s: '%s/%s'",
                    general ? L"its default is used" : L"the project list ends before this section",
                    Name.toWChar(), key);
        PostLogMessage(Log, text, LoglevelError);
        return false;
    }

    CXML& Xml;
    CString Name;
    void* Log;
    mutable bool RefusedValue = false;
};

// Minutes × 60 in a wide type, held to the range of an int: a huge value
// waits as long as an int can count rather than overflowing.
int MinutesToSeconds(int minutes) {
    const long long seconds = static_cast<long long>(minutes) * 60;
    return static_cast<int>(std::clamp<long long>(seconds, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// The configured level; a word that is not one of the three is named in a
// Warning, and Warning is used.
int ReadLogLevel(const CSection& general, void* hWnd) {
    const int level = general.Enum(L"LogLevel", LogLevelWords, 3, LoglevelWarning);
    const CString word = general.TextAgain(L"LogLevel");
    if (!word.IsEmpty() && word != LogLevelWords[level]) {
        CString text;
        text.Format(L"Configuration value LogLevel '%s' is not one of Error, Warning, Info; Warning is used",
                    word.toWChar());
        PostLogMessage(hWnd, text, LoglevelWarning);
    }
    return level;
}

// Minutes between cycles. A value that is not a positive number of minutes
// would stop every later cycle (0 or less) or be dropped silently (not a
// number): the default is used and a Warning says so.
int ReadIntervalMinutes(const CSection& general, void* hWnd) {
    const int minutes = general.Int(L"ScanIntervallProjects", std::numeric_limits<int>::min());
    const CString given = general.TextAgain(L"ScanIntervallProjects");
    if (given.IsEmpty() || minutes > 0) return given.IsEmpty() ? DefaultIntervalMinutes : minutes;
    CString text;
    text.Format(L"Configuration value ScanIntervallProjects '%s' is not a positive number of "
                L"minutes; %d minutes are used",
                given.toWChar(), DefaultIntervalMinutes);
    PostLogMessage(hWnd, text, LoglevelWarning);
    return DefaultIntervalMinutes;
}

// Parallel transfer slots, 1 to 8; anything else gets the default and a
// Warning.
int ReadTransferSlots(const CSection& general, void* hWnd) {
    const int slots = general.Int(L"TransferSlots", std::numeric_limits<int>::min());
    const CString given = general.TextAgain(L"TransferSlots");
    if (given.IsEmpty()) return DefaultTransferSlots;
    if (slots >= 1 && slots <= MostTransferSlots) return slots;
    CString text;
    text.Format(L"Configuration value TransferSlots '%s' is not a number from 1 to %d; %d are used",
                given.toWChar(), MostTransferSlots, DefaultTransferSlots);
    PostLogMessage(hWnd, text, LoglevelWarning);
    return DefaultTransferSlots;
}

void ReadGeneral(const CSection& general, void* hWnd) {
    Config.ClientName = general.Text(L"ClientName");
    if (Config.ClientName.IsEmpty()) Config.ClientName = L"Client without name";
    Config.GlobalKey = DecryptUserpassword(general.Text(L"GlobalKey"));
    Config.LogLevel = ReadLogLevel(general, hWnd);
    Config.ScanIntervallProjects = MinutesToSeconds(ReadIntervalMinutes(general, hWnd));
    Config.ServerListenPort = general.Int(L"ServerListenPort", 50000);
    Config.ServerAddress = general.Text(L"ServerAddress");
    Config.RelayService = general.Bool(L"ActivateRelayService", false);
    Config.RelayMachineIdentifier = general.Text(L"RelayServiceIdentifier").MakeUpper();
    Config.ShowBallonMessages = general.Bool(L"ShowBallonMessages", false);
    Config.SetClientFolderIcon = general.Bool(L"SetClientFolderIcon", true);
    Config.DiscSpaceWarningLevel = static_cast<unsigned int>(general.Int(L"DiscSpaceWarningLevel", 1));
    Config.DiscSpaceErrorLevel = static_cast<unsigned int>(general.Int(L"DiscSpaceErrorLevel", 1));
    // Only the word "false" switches them off: a typo keeps the copies.
    Config.ConflictCopies = general.Text(L"ConflictCopies") != L"false";
    Config.TransferSlots = ReadTransferSlots(general, hWnd);
}

// User and primary group id of a local account; false when it is unknown.
bool LookUpLinuxUser(const CString& name, uid_t& uid, gid_t& gid) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    const std::string utf8 = name.ToUtf8();
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwnam_r(utf8.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || found == nullptr) return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// "FilterFolder1", "FilterFolder2", ... up to the first empty one or the limit.
int ReadFilters(const CSection& section, const wchar_t* format, CString* filters) {
    int count = 0;
    while (count < CProject::MaxFilters) {
        CString key;
        key.Format(format, count + 1);
        CString value = section.Text(key);
        if (value.IsEmpty()) break;
        filters[count++] = value;
    }
    return count;
}

CString SectionName(unsigned int n) {
    CString name;
    name.Format(L"Project%u", n);
    return name;
}

// Why a section is not a valid project; empty when it is.
CString ProjectFault(const CString* values, const wchar_t* const* keys, int count,
                     const CString& linuxUsername, uid_t& uid, gid_t& gid) {
    CString why;
    for (int i = 0; i < count; ++i) {
        if (values[i].IsEmpty()) {
            why.Format(L"it has no %s", keys[i]);
            return why;
        }
    }
    if (!LookUpLinuxUser(linuxUsername, uid, gid))
        why.Format(L"LinuxUsername '%s' is not a local account", linuxUsername.toWChar());
    else if (uid == 0 || gid == 0)
        why.Format(L"LinuxUsername '%s' has user or group id 0, which is never accepted",
                   linuxUsername.toWChar());
    return why;
}

// The project of section "Project<n>", or null when the section is not
// valid (a refused value makes it invalid); then Why says what ended the
// list (empty when the section does not exist or a refused value has
// already been reported).
CProject* ReadProject(CXML& xml, unsigned int n, void* hWnd, CString& Why) {
    const CString name = SectionName(n);
    if (xml.GetNode(2, RootName, name) == nullptr) return nullptr;
    const CSection section(xml, name, hWnd);

    static const wchar_t* const keys[] = {L"Projectname", L"Rootpath", L"Username",
                                          L"LinuxUsername", L"Userpassword"};
    const CString values[] = {section.Text(keys[0]), section.Text(keys[1]), section.Text(keys[2]),
                              section.Text(keys[3]), section.Text(keys[4])};
    const CString& projectname = values[0];
    const CString& rootpath = values[1];
    const CString& username = values[2];
    const CString& linuxUsername = values[3];
    const CString& userpassword = values[4];
    uid_t uid = 0;
    gid_t gid = 0;
    if (section.Refused()) return nullptr;
    Why = ProjectFault(values, keys, 5, linuxUsername, uid, gid);
    if (!Why.IsEmpty()) return nullptr;

    auto* project = new CProject;
    project->Projectname = projectname;
    project->ProjectIndex = n;
    project->Rootpath = rootpath;
    project->Username = username;
    project->LinuxUsername = linuxUsername;
    project->LinuxUserID = uid;
    project->LinuxGroupID = gid;
    project->Userpassword = DecryptUserpassword(userpassword);
    project->XMLProjectname = name;
    project->NumberFolderFilters = ReadFilters(section, L"FilterFolder%d", project->FolderFilters);
    project->NumberFileFilters = ReadFilters(section, L"FilterFile%d", project->FileFilters);
    if (section.Refused()) {
        delete project;
        return nullptr;
    }
    return project;
}

// The first section after n that the end of the list leaves unread, if any.
unsigned int FirstIgnoredSection(CXML& xml, unsigned int n) {
    for (unsigned int later = n + 1; later <= n + IgnoredSectionLookAhead; ++later)
        if (xml.GetNode(2, RootName, SectionName(later)) != nullptr) return later;
    return 0;
}

// A Warning for a list that ends before a section that is there: either
// that section is not valid, or a gap hides later ones.
void ReportListEnd(CXML& xml, unsigned int n, const CString& why, void* hWnd) {
    const unsigned int ignored = FirstIgnoredSection(xml, n);
    if (why.IsEmpty() && ignored == 0) return;  // the list simply ends
    if (why.IsEmpty() && xml.GetNode(2, RootName, SectionName(n)) != nullptr)
        return;  // a refused value, reported where it was read
    CString text;
    const CString name = SectionName(n);
    if (!why.IsEmpty())
        text.Format(L"Project list ends at section '%s': %s; later sections are ignored",
                    name.toWChar(), why.toWChar());
    else
        text.Format(L"Project list ends at the missing section '%s'; '%s' and later sections are ignored",
                    name.toWChar(), SectionName(ignored).toWChar());
    PostLogMessage(hWnd, text, LoglevelWarning);
}

void ReadProjects(CXML& xml, void* hWnd) {
    CProject** tail = &Config.FirstProject;
    for (unsigned int n = 1;; ++n) {
        CString why;
        CProject* project = ReadProject(xml, n, hWnd, why);
        if (!project) {
            ReportListEnd(xml, n, why, hWnd);
            return;
        }
        *tail = project;
        tail = &project->NextProject;
        ++Config.NumberProjects;
    }
}

// "Configuration file '<path>': <reason>" after the line of a file that
// cannot be used.
void ReportUnusable(const CString& ConfigPath, const CString& Reason, void* hWnd) {
    CString text;
    text.Format(L"Configuration file '%s': %s", ConfigPath.toWChar(), Reason.toWChar());
    PostLogMessage(hWnd, text, LoglevelError);
}

// Why the file cannot be read at all (no such file, permission denied),
// empty when it can: the XML parser would only say that it failed.
CString OpenFailure(const CString& ConfigPath) {
    std::FILE* file = std::fopen(ConfigPath.ToUtf8().c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return CString();
    }
    return CString::FromUtf8(std::strerror(errno));
}

// The file holds the global key and the passwords: others should not read it.
void WarnIfReadableByOthers(const CString& ConfigPath, void* hWnd) {
    struct stat st {};
    if (::stat(ConfigPath.ToUtf8().c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return;
    CString text;
    text.Format(L"Configuration file '%s' is readable by other users (mode %04o) but holds the "
                L"global key and passwords; chmod 600 it",
                ConfigPath.toWChar(), static_cast<unsigned int>(st.st_mode & 07777));
    PostLogMessage(hWnd, text, LoglevelWarning);
}

}  // namespace

void LoadConfig(const CString& ConfigPath, void* hWnd) {
    DropProjects();
    SetDefaults(ConfigPath);

    CXML xml;
    if (!xml.LoadFile(ConfigPath)) {
        PostLogMessage(hWnd, Language.Server_MainDlg_UnableReadConfig, LoglevelError);
        CString reason = OpenFailure(ConfigPath);
        if (reason.IsEmpty()) reason.Format(L"not well-formed XML (%s)", xml.LoadError().toWChar());
        ReportUnusable(ConfigPath, reason, hWnd);
        return;
    }
    if (xml.GetNode(1, RootName) == nullptr) {
        CString reason;
        reason.Format(L"the root element is not '%s'", RootName.toWChar());
        ReportUnusable(ConfigPath, reason, hWnd);
    }
    WarnIfReadableByOthers(ConfigPath, hWnd);
    ReadGeneral(CSection(xml, GeneralName, hWnd), hWnd);
    CNetzwerkHandling::UpdateServerIP();
    ReadProjects(xml, hWnd);
}
