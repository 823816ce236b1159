// The two steps of a project's cycle as the project worker runs them: the
// local scan, then the synchronisation with the server. The worker gets its
// steps from a factory, so tests can drive it without a server.
#pragma once

#include <functional>
#include <memory>

struct CMainDialog;
class CProject;

class CProjectCycle {
public:
    virtual ~CProjectCycle() = default;
    virtual bool Scan() = 0;
    virtual bool Sync() = 0;
    // After a successful Sync: both folders were equal when it ended (the
    // total hashes of both sides agreed).
    virtual bool FoldersEqual() const { return true; }
};

using CProjectCycleFactory =
    std::function<std::unique_ptr<CProjectCycle>(CMainDialog* pMainDlg, CProject* pProject)>;

// The cycle of the product: CProjectScanner's ScanProject and SyncProject.
std::unique_ptr<CProjectCycle> MakeScannerCycle(CMainDialog* pMainDlg, CProject* pProject);
