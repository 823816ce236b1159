/*
 * Loads the server's settings from an XML file and answers lookups of projects and users. LoadFile
 * wraps the document in a CReader, which fetches texts and range-checked numbers, and passes it to
 * the readers of the numbered lists. Missing optional numbers keep the values the members already
 * hold, while a bad value stops the load with a message in Error. Members are filled as the
 * reading goes on, so after a failure the object may be partly loaded.
 */
#include "tools/devserver/CDevServerConfig.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Common/CPacketFrame.h"
#include "Common/XML/CXML.h"

namespace {

const CString Root = L"DevServer";

// Builds the names of list elements: Project with 3 gives Project3.
CString Numbered(const wchar_t* Prefix, int Number) {
    CString name;
    name.Format(L"%s%d", Prefix, Number);
    return name;
}

// Decimal or 0x-prefixed hexadecimal, nothing after the digits.
bool ParseNumber(const CString& Text, long Low, long High, long& Value) {
    const std::string bytes = Text.ToUtf8();
    if (bytes.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long parsed = std::strtol(bytes.c_str(), &end, 0);
    // A stop before the terminating zero means stray characters: 12a is refused, and so is text
    // made of blanks alone. Value is written only once the number has passed.
    if (errno != 0 || *end != '\0' || parsed < Low || parsed > High) return false;
    Value = parsed;
    return true;
}

// Keeps references to the document and the error text, so both must outlive it.
class CReader {
public:
    CReader(CXML& Xml, CString& Error) : Xml(Xml), Error(Error) {}

    CString Text(const CString& Object, const CString& L2 = CString(),
                 const CString& L3 = CString(), const CString& L4 = CString()) {
        // The depth is counted up to the first empty level. Name, Projects, Project1 gives 3; a
        // level given after an empty one would be ignored.
        const int levels = L2.IsEmpty() ? 1 : (L3.IsEmpty() ? 2 : (L4.IsEmpty() ? 3 : 4));
        return Xml.GetStringValue(levels, Object, Root, L2, L3, L4);
    }

    // Leaves Value alone when the element is missing or empty.
    bool Number(int& Value, long Low, long High, const CString& Object,
                const CString& L2 = CString(), const CString& L3 = CString()) {
        const CString text = Text(Object, L2, L3);
        if (text.IsEmpty()) return true;
        long parsed = 0;
        if (!ParseNumber(text, Low, High, parsed)) return Fail(Object, text);
        Value = static_cast<int>(parsed);
        return true;
    }

    // Returns false in each case, so that a caller can report and give up in one statement.
    bool Fail(const CString& Object, const CString& Text) {
        Error.Format(L"invalid value '%s' of %s", Text.toWChar(), Object.toWChar());
        return false;
    }

private:
    CXML& Xml;
    CString& Error;
};

bool ReadProjects(CReader& Read, std::vector<CDevProject>& Projects, CString& Error) {
    for (int i = 1;; ++i) {
        const CString element = Numbered(L"Project", i);
        CDevProject project;
        project.Name = Read.Text(L"Name", L"Projects", element);
        // The first number without a Name ends the list: with Project1 and Project3 present but no
        // Project2, only Project1 is read.
        if (project.Name.IsEmpty()) return true;
        project.Folder = Read.Text(L"Folder", L"Projects", element);
        if (project.Folder.Left(1) != L"/") {
            Error.Format(L"project '%s' needs an absolute Folder", project.Name.toWChar());
            return false;
        }
        // The order of insertion matters, as FindProject derives a project's number from its
        // position.
        Projects.push_back(project);
    }
}

void ReadUsers(CReader& Read, std::vector<CDevUser>& Users) {
    for (int i = 1;; ++i) {
        const CString element = Numbered(L"User", i);
        CDevUser user;
        user.Name = Read.Text(L"Name", L"Users", element);
        if (user.Name.IsEmpty()) return;
        user.Password = Read.Text(L"Password", L"Users", element);
        // Both inner lists end at their first gap, like the outer one. A user without listed
        // projects is kept, but MayUse then refuses them all.
        for (int p = 1;; ++p) {
            const CString project =
                Read.Text(Numbered(L"Project", p), L"Users", element, L"Projects");
            if (project.IsEmpty()) break;
            user.Projects.push_back(project);
        }
        for (int f = 1;; ++f) {
            const CString folder =
                Read.Text(Numbered(L"Folder", f), L"Users", element, L"ReadOnlyFolders");
            if (folder.IsEmpty()) break;
            user.ReadOnlyFolders.push_back(folder);
        }
        Users.push_back(user);
    }
}

bool ReadFaults(CReader& Read, std::vector<CFaultRule>& Faults) {
    for (int i = 1;; ++i) {
        const CString element = Numbered(L"Fault", i);
        const CString kind = Read.Text(L"Kind", L"Faults", element);
        if (kind.IsEmpty()) return true;
        CFaultRule rule;
        if (!CFaultPlan::ParseKind(kind, rule.Kind)) return Read.Fail(L"Kind", kind);
        // The command implied by the kind serves as the default, and a Command element overrides
        // it. Zero left after the reading means that the kind implies none and the file names
        // none, which is an error; a written 0 already fails the range of 1 to 255.
        int command = CFaultPlan::ImpliedCommand(rule.Kind);
        if (!Read.Number(command, 1, 255, L"Command", L"Faults", element)) return false;
        if (command == 0) return Read.Fail(L"Command", CString(L""));
        rule.Command = static_cast<std::uint8_t>(command);
        if (!Read.Number(rule.Times, 0, 1000000, L"Times", L"Faults", element)) return false;
        Faults.push_back(rule);
    }
}

// The path up to its last slash: /etc/dev.xml gives /etc, and dev.xml gives a single dot. For
// /dev.xml the result is empty, which still yields an absolute path once LoadFile appends its
// folder name.
CString FolderOf(const CString& Path) {
    const std::string bytes = Path.ToUtf8();
    const std::size_t slash = bytes.rfind('/');
    return CString::FromUtf8(slash == std::string::npos ? "." : bytes.substr(0, slash));
}

}  // namespace

bool CDevUser::MayUse(const CString& Project) const {
    for (const CString& name : Projects) {
        if (name == Project) return true;
    }
    return false;
}

bool CDevServerConfig::LoadFile(const CString& Path, CString& Error) {
    CXML xml;
    if (!xml.LoadFile(Path)) {
        Error.Format(L"cannot read '%s'", Path.toWChar());
        return false;
    }
    CReader read(xml, Error);
    const CString address = read.Text(L"Address", L"Listen");
    if (!address.IsEmpty()) ListenAddress = address;
    // The chain stops at the first value that fails, so Error describes that one and the later
    // members stay untouched.
    if (!read.Number(ListenPort, 0, 65535, L"Port", L"Listen") ||
        !read.Number(MaxConnections, 1, 1024, L"MaxConnections", L"Listen") ||
        !read.Number(IdleTimeoutMs, 1, 86400000, L"IdleTimeoutMs", L"Listen") ||
        !read.Number(FrameTimeoutMs, 1, 600000, L"FrameTimeoutMs", L"Listen") ||
        !read.Number(Temperature, -128, 127, L"Temperature") ||
        !read.Number(DiscSpace, 0, 100, L"DiscSpace") ||
        !read.Number(RescanDelayMs, 0, 3600000, L"RescanDelayMs") ||
        !read.Number(RescanGateFrom, 1, 1000000, L"RescanGateFrom") ||
        !read.Number(RelayPort, 0, 65535, L"Port", L"Relay"))
        return false;
    // The key has no default: a file without it is refused.
    GlobalKey = read.Text(L"GlobalKey");
    if (GlobalKey.IsEmpty()) return read.Fail(L"GlobalKey", GlobalKey);
    StateFolder = read.Text(L"StateFolder");
    if (StateFolder.IsEmpty()) {
        StateFolder = FolderOf(Path);
        StateFolder += L"/devserver-state";
    }
    const CString external = read.Text(L"ExternalIP");
    // The answer carries it as the payload of one short frame.
    if (external.ToUtf8().size() > CPacketFrame::MaxShortPayload)
        return read.Fail(L"ExternalIP", external);
    if (!external.IsEmpty()) ExternalIP = external;
    RelayIdentifier = read.Text(L"Identifier", L"Relay");
    RescanGate = read.Text(L"RescanGate");
    ExchangeFolder = read.Text(L"Folder", L"Exchange");
    ExchangeIdentifier = read.Text(L"Identifier", L"Exchange");
    // This fallback depends on RelayIdentifier having been read above.
    if (ExchangeIdentifier.IsEmpty()) ExchangeIdentifier = RelayIdentifier;
    StoreOnly = read.Text(L"Compression") == L"Store";
    PrepackedFolder = read.Text(L"Prepacked");
    if (!ReadProjects(read, Projects, Error) || !ReadFaults(read, Faults) ||
        !Setup.Read(xml, Root, Error))
        return false;
    ReadUsers(read, Users);
    return true;
}

// The opposite default of MayUse: a folder is writable unless it is listed, while a project is
// barred unless it is listed. Names are compared whole, so a listed folder does not cover the
// folders below it.
bool CDevUser::MayWrite(const CString& Folder) const {
    for (const CString& name : ReadOnlyFolders) {
        if (name == Folder) return false;
    }
    return true;
}

// Numbers start at 1, so the second project gives 2 and 0 is free to mean an unknown name. Of two
// projects with the same name the first is found.
unsigned int CDevServerConfig::FindProject(const CString& Name) const {
    for (std::size_t i = 0; i < Projects.size(); ++i) {
        if (Projects[i].Name == Name) return static_cast<unsigned int>(i + 1);
    }
    return 0;
}

// The pointer leads into Users and becomes invalid when that vector is changed.
const CDevUser* CDevServerConfig::FindUser(const CString& Name) const {
    for (const CDevUser& user : Users) {
        if (user.Name == Name) return &user;
    }
    return nullptr;
}
