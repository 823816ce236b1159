// Feeds arbitrary bytes as the client configuration file to LoadConfig.
// Nothing may crash, and what it loads must hold together: as many projects
// in the list as counted, each with its five required values, an account
// other than root and at most 100 filters of each kind. Values that are not
// valid UTF-8 are refused, so every text loaded converts back to the bytes
// it came from. The vendor web service (asked for server names of its name
// service) points at a closed loopback port: no request leaves the machine.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Common/Client/CConfig.h"
#include "Common/Client/CProject.h"
#include "Linux/Client/LoadConfig.h"
#include "fuzz/FuzzInputFile.h"

namespace {

const FuzzInputFile ConfigFile("config-fuzz", "ZelvaneClient.xml");

bool RoundTrips(const CString& Text) { return CString::FromUtf8(Text.ToUtf8()) == Text; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    ::setenv("ZELVANE_SERVICE_BASE", "https://127.0.0.1:1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    LoadConfig(CString::FromUtf8(ConfigFile.Write(Data, Size)));

    int count = 0;
    for (const CProject* p = Config.FirstProject; p; p = p->NextProject) {
        ++count;
        if (p->Projectname.IsEmpty() || p->Rootpath.IsEmpty() || p->Username.IsEmpty() ||
            p->LinuxUsername.IsEmpty() || p->LinuxUserID == 0 || p->LinuxGroupID == 0)
            std::abort();
        if (p->ProjectIndex != static_cast<unsigned int>(count)) std::abort();
        if (p->NumberFolderFilters < 0 || p->NumberFolderFilters > CProject::MaxFilters ||
            p->NumberFileFilters < 0 || p->NumberFileFilters > CProject::MaxFilters)
            std::abort();
        if (!RoundTrips(p->Projectname) || !RoundTrips(p->Rootpath) || !RoundTrips(p->Username))
            std::abort();
    }
    if (count != Config.NumberProjects) std::abort();
    if (!RoundTrips(Config.ClientName) || !RoundTrips(Config.ServerAddress)) std::abort();
    return 0;
}
