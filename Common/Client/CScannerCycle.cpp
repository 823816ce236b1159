// The product's project cycle: the scanner scans, then synchronises.
#include "Common/Client/CProjectCycle.h"
#include "Common/Client/CProjectScanner.h"

namespace {

class CScannerCycle : public CProjectCycle {
public:
    CScannerCycle(CMainDialog* pMainDlg, CProject* pProject) : Scanner(pMainDlg, pProject) {}
    bool Scan() override { return Scanner.ScanProject(); }
    bool Sync() override { return Scanner.SyncProject(); }
    bool FoldersEqual() const override { return Scanner.FoldersEqual(); }

private:
    CProjectScanner Scanner;
};

}  // namespace

std::unique_ptr<CProjectCycle> MakeScannerCycle(CMainDialog* pMainDlg, CProject* pProject) {
    return std::make_unique<CScannerCycle>(pMainDlg, pProject);
}
