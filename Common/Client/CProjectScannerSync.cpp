// One synchronisation cycle of a project: log in, compare the server's
// total hash with the one of the scan just written, log out, and keep both
// scan results as the baseline of the next cycle when the cycle succeeded.
#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CFileNeu.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

const wchar_t* const ClientScanName = L"VUSK_Scanresult_%d_%s.xml";
const wchar_t* const ServerScanName = L"VUSK_Server_%d_%s.xml";
constexpr int MaxFilesPerCycle = 249;

// The total hash of a scan-result file; empty when it cannot be loaded.
CString ReadTotalHash(const CString& Path) {
    CXML scan;
    if (!scan.LoadFile(Path)) return CString();
    return scan.GetStringValue(1, L"TotalHash", L"Scanresult");
}

// Makes Path + ".old" a complete copy of Path, or removes it when Path is
// gone. The copy replaces the old baseline in one step and is readable by
// the service only, like the scan results; a symbolic link planted at Path
// is not followed.
void RenewBaselineFile(const CString& Path) {
    CString old = Path;
    old += L".old";
    CFileNeu file;
    if (file.Existiert(Path))
        file.CopyOwnFile(Path, old, CScanResultWriter::DefaultFileMode);
    else
        file.Remove(old);
}

}  // namespace

bool CProjectScanner::SyncProject() {
    int numberFilesSynced = 0;
    pProject->ContinueScanAfter1Min = false;
    const CString clientHash = ReadTotalHash(StateFilePath(ClientScanName));
    CNetzwerkHandling* network = pProject->pNetwork;
    if (network == nullptr) return false;

    network->SetLinuxIDs(pProject->LinuxUserID, pProject->LinuxGroupID);
    CString serverHash;
    if (!network->Login(pProject->Projectname, pProject->XMLProjectname, pProject->Username,
                        pProject->Userpassword, pProject->ClientName, serverHash, pProject, false))
        return false;

    bool result = serverHash == clientHash;
    if (!result) {
        FetchServerScan();
        CString text;
        text.Format(L"%s '%s': %s", Language.Common_Project.toWChar(),
                    pProject->Projectname.toWChar(),
                    L"server and client differ, file transfer is not available");
        PostLog(text, LoglevelWarning);
    }

    if (!TerminateApp) network->Logout(pProject, false);
    if (result && !TerminateApp && numberFilesSynced <= MaxFilesPerCycle) {
        RenewBaselineFile(StateFilePath(ClientScanName));
        RenewBaselineFile(StateFilePath(ServerScanName));
    }
    if (numberFilesSynced > MaxFilesPerCycle && !TerminateApp)
        pProject->ContinueScanAfter1Min = true;
    return result;
}
