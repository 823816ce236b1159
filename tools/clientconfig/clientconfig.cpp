// zelvane-clientconfig: writes a vuskclient configuration file, encoding the
// global key and the user passwords the way the client reads them. The file
// is written atomically and readable by its owner only.
//
//   zelvane-clientconfig --out FILE --server ADDRESS --port N --global-key KEY
//       [--log-level Error|Warning|Info] [--interval MINUTES] [--relay IDENTIFIER]
//       --project NAME ROOT USER PASSWORD LINUXUSER [--project ...]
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
    std::string Out, Server, Port, GlobalKey, LogLevel = "Info", Interval = "5", Relay;
    std::vector<Project> Projects;
};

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
        else if (a == "--global-key") ok = value(o.GlobalKey);
        else if (a == "--log-level") ok = value(o.LogLevel);
        else if (a == "--interval") ok = value(o.Interval);
        else if (a == "--relay") ok = value(o.Relay);
        else if (a == "--project" && i + 5 < argc) {
            o.Projects.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], argv[i + 5]});
            i += 5;
        } else
            ok = false;
        if (!ok) return false;
    }
    // Without a global key no client could exchange a session key.
    return !o.Out.empty() && !o.Server.empty() && !o.Port.empty() && !o.GlobalKey.empty() &&
           !o.Projects.empty();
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
        std::fputs("usage: zelvane-clientconfig --out FILE --server ADDRESS --port N --global-key KEY\n"
                   "       [--log-level WORD] [--interval MINUTES] [--relay IDENTIFIER]\n"
                   "       --project NAME ROOT USER PASSWORD LINUXUSER [--project ...]\n",
                   stderr);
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
