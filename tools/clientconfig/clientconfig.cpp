// zelvane-clientconfig: writes a vuskclient configuration file, encoding the
// global key and the user passwords the way the client reads them. The file
// is written atomically and readable by its owner only.
//
//   zelvane-clientconfig --out FILE --server ADDRESS --port N --secrets FILE|-
//       [--log-level Error|Warning|Info] [--interval MINUTES] [--relay IDENTIFIER]
//       --project NAME ROOT USER LINUXUSER [--project ...]
//
// The secrets never travel on the command line, where every local account
// can read them in the process list: the secrets file (or standard input
// for "-") holds the global key on its first line and then one password per
// project, in the order of the --project options. A secrets file that its
// group or others may access is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Crypto/UserPassword.h"
#include "Common/XML/CXML.h"

namespace {

const CString Root = L"ZelvaneClient_Config";

struct Project {
    std::string Name, Rootpath, User, Password, LinuxUser;
};

struct Options {
    std::string Out, Server, Port, Secrets, LogLevel = "Info", Interval = "5", Relay;
    std::string GlobalKey;  // from the secrets
    std::vector<Project> Projects;
};

const char Usage[] =
    "usage: zelvane-clientconfig --out FILE --server ADDRESS --port N --secrets FILE|-\n"
    "       [--log-level WORD] [--interval MINUTES] [--relay IDENTIFIER]\n"
    "       --project NAME ROOT USER LINUXUSER [--project ...]\n"
    "The secrets (FILE, or standard input for -) are lines: the global key, then\n"
    "the password of each project in the order of the --project options.\n";

CString W(const std::string& utf8) { return CString::FromUtf8(utf8); }

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--out") ok = value(o.Out);
        else if (a == "--server") ok = value(o.Server);
        else if (a == "--port") ok = value(o.Port);
        else if (a == "--secrets") ok = value(o.Secrets);
        else if (a == "--log-level") ok = value(o.LogLevel);
        else if (a == "--interval") ok = value(o.Interval);
        else if (a == "--relay") ok = value(o.Relay);
        else if (a == "--project" && i + 4 < argc) {
            o.Projects.push_back({argv[i + 1], argv[i + 2], argv[i + 3], "", argv[i + 4]});
            i += 4;
        } else
            ok = false;
        if (!ok) return false;
    }
    return !o.Out.empty() && !o.Server.empty() && !o.Port.empty() && !o.Secrets.empty() &&
           !o.Projects.empty();
}

// The whole content of the secrets: standard input for "-", else a regular
// file nobody but its owner may access. Error says why it cannot be had.
bool ReadSecrets(const std::string& Source, std::string& Text, std::string& Error) {
    int fd = STDIN_FILENO;
    if (Source != "-") {
        fd = ::open(Source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            Error = "cannot read the secrets file " + Source;
        } else if ((info.st_mode & 077) != 0) {
            Error = "the secrets file " + Source + " may be read by others (chmod 600 it)";
        }
        if (!Error.empty()) {
            if (fd >= 0) ::close(fd);
            return false;
        }
    }
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) Text.append(chunk, static_cast<size_t>(got));
    if (fd != STDIN_FILENO) ::close(fd);
    if (got < 0) Error = "cannot read the secrets from " + Source;
    return got == 0;
}

// Global key and passwords from the secrets' lines (a line feed ends each;
// the last may lack it). Every secret must be there and none empty.
bool TakeSecrets(const std::string& Text, Options& o, std::string& Error) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        const std::size_t end = Text.find('\n', start);
        lines.push_back(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? Text.size() : end + 1;
    }
    const std::size_t wanted = o.Projects.size() + 1;
    if (lines.size() != wanted) {
        Error = "the secrets need " + std::to_string(wanted) +
                " lines (the global key and one password per project), not " +
                std::to_string(lines.size());
        return false;
    }
    for (const auto& line : lines) {
        if (line.empty()) {
            Error = "a secret is empty: without a global key no client can exchange a session key, "
                    "without a password it never logs in";
            return false;
        }
    }
    o.GlobalKey = lines[0];
    for (std::size_t i = 0; i < o.Projects.size(); ++i) o.Projects[i].Password = lines[i + 1];
    return true;
}

bool Put(CXML& xml, const CString& section, const wchar_t* name, const CString& value) {
    return xml.InsertStringValue(2, name, value, Root, section);
}

bool WriteGeneral(CXML& xml, const Options& o) {
    const CString general = L"General";
    return xml.InsertNode(2, general, Root) && Put(xml, general, L"ServerAddress", W(o.Server)) &&
           Put(xml, general, L"ServerListenPort", W(o.Port)) &&
           Put(xml, general, L"GlobalKey", EncryptUserpassword(W(o.GlobalKey))) &&
           Put(xml, general, L"LogLevel", W(o.LogLevel)) &&
           Put(xml, general, L"ScanIntervallProjects", W(o.Interval)) &&
           Put(xml, general, L"ClientName", L"DemoClient") &&
           Put(xml, general, L"ActivateRelayService", o.Relay.empty() ? L"false" : L"true") &&
           Put(xml, general, L"RelayServiceIdentifier", W(o.Relay));
}

bool WriteProject(CXML& xml, int n, const Project& p) {
    CString section;
    section.Format(L"Project%d", n);
    return xml.InsertNode(2, section, Root) && Put(xml, section, L"Projectname", W(p.Name)) &&
           Put(xml, section, L"Rootpath", W(p.Rootpath)) && Put(xml, section, L"Username", W(p.User)) &&
           Put(xml, section, L"LinuxUsername", W(p.LinuxUser)) &&
           Put(xml, section, L"Userpassword", EncryptUserpassword(W(p.Password)));
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string secrets, error;
    const bool read = ReadSecrets(o.Secrets, secrets, error) && TakeSecrets(secrets, o, error);
    std::fill(secrets.begin(), secrets.end(), '\0');
    if (!read) {
        std::fprintf(stderr, "zelvane-clientconfig: %s\n", error.c_str());
        return 2;
    }
    CXML xml;
    xml.SetFileMode(CXML::OwnerOnlyMode);
    bool ok = xml.CreateNewFile(W(o.Out), Root) && WriteGeneral(xml, o);
    for (size_t i = 0; ok && i < o.Projects.size(); ++i) ok = WriteProject(xml, static_cast<int>(i) + 1, o.Projects[i]);
    if (!ok || !xml.SaveFile()) {
        std::fprintf(stderr, "zelvane-clientconfig: cannot write %s\n", o.Out.c_str());
        return 1;
    }
    return 0;
}
