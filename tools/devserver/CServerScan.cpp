/*
 * Lets the client's CProjectScanner scan a configured project and returns its total hash as text.
 * The constructor points the shared environment at the state folder; each TotalHash call then
 * describes the project in a fresh CProject and scans it under Lock. ScanPath names the project's
 * scan file and takes no lock, so a caller gets a path, not a promise that a scan has run.
 */
#include "tools/devserver/CServerScan.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Common/Client/CConfig.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/CStateFiles.h"

CServerScan::CServerScan(const CString& StateFolder)
    : StateFolder(StateFolder), Environment(Config, RunState) {
    Environment.SetStateFolder(StateFolder);
    // With an error_code a failure does not throw: it is only reported, and the object is still
    // constructed. A folder that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(StateFolder.ToUtf8(), error);
    if (error)
        std::fprintf(stderr, "devserver: cannot create state folder '%s': %s\n",
                     StateFolder.ToUtf8().c_str(), error.message().c_str());
}

namespace {

void Describe(CProject& project, const CDevProject& Project, unsigned int Index,
              const CString& Username) {
    project.Projectname = Project.Name;
    project.ProjectIndex = Index;
    project.Rootpath = Project.Folder;
    project.Username = Username;
}

}  // namespace

CString CServerScan::ScanPath(const CDevProject& Project, unsigned int Index) const {
    return CStateFiles(StateFolder, Index, Project.Name).Path(CStateFiles::File::ClientScan);
}

CString CServerScan::TotalHash(const CDevProject& Project, unsigned int Index,
                               const CString& Username) {
    // Held until the return, because all scans share Environment and two scans of one project
    // would write the same result file.
    std::lock_guard<std::mutex> guard(Lock);
    CProject project;
    Describe(project, Project, Index, Username);
    CProjectScanner scanner(nullptr, &project, Environment);
    if (!scanner.ScanProject()) {
        std::fprintf(stderr, "devserver: cannot scan project '%s' in '%s'\n",
                     Project.Name.ToUtf8().c_str(), Project.Folder.ToUtf8().c_str());
        return CString();
    }
    return CString::FromUtf8(scanner.ScannedTotalHash());
}
