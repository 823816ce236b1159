// A dry run of a project's cycle (vuskclient --once --dry-run): the plan a
// cycle would carry out, from the same scans and the same decisions, and
// nothing moved. Of the server it asks only what the plan needs: key
// exchange and login, temperature and disc space, the rescan and its
// poll, the preparation of its scan result and that result's download,
// keep-alives and the logout.
#include "Common/Client/CCycleScans.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/CSyncPlanText.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/ClientGlobals.h"

bool CProjectScanner::PlanProject(std::string& Lines) {
    StartCycle();
    Lines.clear();
    CString clientHash;
    bool equalAtLogin = false;
    if (!LogIn(clientHash, equalAtLogin)) return false;

    bool result = true;
    if (equalAtLogin) {
        result = !EmptyUnderBaselines(clientHash);
    } else {
        ReadServerState();
        CCycleScans scans(Filters(), Config.ConflictCopies);
        CSyncPlan plan;
        result = FetchServerScan() && DecidePlan(scans, plan);
        if (result) Lines = CSyncPlanText::Lines(plan, pProject->Projectname.ToUtf8());
    }
    if (!TerminateApp) pProject->pNetwork->Logout(pProject, false);
    return result;
}
