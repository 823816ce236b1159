// The product's project cycle: the scanner scans, then synchronises (or, in
// a dry run, only plans).
#include "Common/Client/CProjectCycle.h"
#include "Common/Client/CProjectScanner.h"
#include "Linux/Client/CConfig.h"

namespace {

// One scanner object, held by value, serves every step, so Sync and the counters work on the same
// CProjectScanner that Scan ran on.
class CScannerCycle : public CProjectCycle {
public:
    CScannerCycle(CMainDialog* pMainDlg, CProject* pProject) : Scanner(pMainDlg, pProject) {}
    bool Scan() override { return Scanner.ScanProject(); }
    // Only the dry-run branch hands Lines to the scanner, so Plan returns an empty string unless
    // Sync has run as a dry run first.
    bool Sync() override { return Config.DryRun ? Scanner.PlanProject(Lines) : Scanner.SyncProject(); }
    int HeldBack() const override { return Scanner.GetNumberHeldBack(); }
    bool MovedFiles() const override { return Scanner.GetNumberMoved() > 0; }
    std::string Plan() const override { return Lines; }

private:
    CProjectScanner Scanner;
    std::string Lines;
};

}  // namespace

std::unique_ptr<CProjectCycle> MakeScannerCycle(CMainDialog* pMainDlg, CProject* pProject) {
    return std::make_unique<CScannerCycle>(pMainDlg, pProject);
}
