#include "Linux/Client/LoadConfig.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Crypto/UserPassword.h"
#include "Common/XML/CXML.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"

namespace {

const CString RootName(L"ZelvaneClient_Config");
const CString GeneralName(L"General");
// The words of LogLevel, indexed by their level.
const CString LogLevelWords[] = {CString(L"Error"), CString(L"Warning"), CString(L"Info")};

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
    Config.DiscSpaceWarningLevelRaised = false;
    Config.DiscSpaceErrorLevel = 1;
    Config.DiscSpaceErrorLevelRaised = false;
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

void ReadGeneral(const CSection& general) {
    Config.ClientName = general.Text(L"ClientName");
    if (Config.ClientName.IsEmpty()) Config.ClientName = L"Client without name";
    Config.GlobalKey = DecryptUserpassword(general.Text(L"GlobalKey"));
    Config.LogLevel = general.Enum(L"LogLevel", LogLevelWords, 3, LoglevelWarning);
    Config.ScanIntervallProjects = MinutesToSeconds(general.Int(L"ScanIntervallProjects", 5));
    Config.ServerListenPort = general.Int(L"ServerListenPort", 50000);
    Config.ServerAddress = general.Text(L"ServerAddress");
    Config.RelayService = general.Bool(L"ActivateRelayService", false);
    Config.RelayMachineIdentifier = general.Text(L"RelayServiceIdentifier").MakeUpper();
    Config.ShowBallonMessages = general.Bool(L"ShowBallonMessages", false);
    Config.SetClientFolderIcon = general.Bool(L"SetClientFolderIcon", true);
    Config.DiscSpaceWarningLevel = static_cast<unsigned int>(general.Int(L"DiscSpaceWarningLevel", 1));
    Config.DiscSpaceErrorLevel = static_cast<unsigned int>(general.Int(L"DiscSpaceErrorLevel", 1));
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

// The project of section "Project<n>", or null when the section is not
// valid (a refused value makes it invalid).
CProject* ReadProject(CXML& xml, unsigned int n, void* hWnd) {
    CString name;
    name.Format(L"Project%u", n);
    const CSection section(xml, name, hWnd);

    const CString projectname = section.Text(L"Projectname");
    const CString rootpath = section.Text(L"Rootpath");
    const CString username = section.Text(L"Username");
    const CString linuxUsername = section.Text(L"LinuxUsername");
    const CString userpassword = section.Text(L"Userpassword");
    uid_t uid = 0;
    gid_t gid = 0;
    if (projectname.IsEmpty() || rootpath.IsEmpty() || username.IsEmpty() ||
        linuxUsername.IsEmpty() || userpassword.IsEmpty() ||
        !LookUpLinuxUser(linuxUsername, uid, gid) || uid == 0 || gid == 0)
        return nullptr;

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

void ReadProjects(CXML& xml, void* hWnd) {
    CProject** tail = &Config.FirstProject;
    for (unsigned int n = 1;; ++n) {
        CProject* project = ReadProject(xml, n, hWnd);
        if (!project) return;
        *tail = project;
        tail = &project->NextProject;
        ++Config.NumberProjects;
    }
}

}  // namespace

void LoadConfig(const CString& ConfigPath, void* hWnd) {
    DropProjects();
    SetDefaults(ConfigPath);

    CXML xml;
    if (!xml.LoadFile(ConfigPath)) {
        PostLogMessage(hWnd, Language.Server_MainDlg_UnableReadConfig, LoglevelError);
        return;
    }
    ReadGeneral(CSection(xml, GeneralName, hWnd));
    CNetzwerkHandling::UpdateServerIP();
    ReadProjects(xml, hWnd);
}
