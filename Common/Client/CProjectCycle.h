// The two steps of a project's cycle as the project worker runs them: the
// local scan, then the synchronisation with the server. The worker gets its
// steps from a factory, so tests can drive it without a server.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct CMainDialog;
class CProject;

class CProjectCycle {
public:
    virtual ~CProjectCycle() = default;
    virtual bool Scan() = 0;
    virtual bool Sync() = 0;
    // After Sync: the files it held back (each with its Warning), and
    // whether it moved any file at all.
    virtual int HeldBack() const { return 0; }
    virtual bool MovedFiles() const { return true; }
    // After Sync of a dry run (Config.DryRun): its plan, one line per
    // action (CSyncPlanText).
    virtual std::string Plan() const { return {}; }
};

using CProjectCycleFactory =
    std::function<std::unique_ptr<CProjectCycle>(CMainDialog* pMainDlg, CProject* pProject)>;

// The cycle of the product: CProjectScanner's ScanProject, then SyncProject
// (PlanProject in a dry run).
std::unique_ptr<CProjectCycle> MakeScannerCycle(CMainDialog* pMainDlg, CProject* pProject);
