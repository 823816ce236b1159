#include "Linux/Client/ClientGlobals.h"

CMessageQueue MessageQueue;
CMainDialog* pMainDlg = nullptr;
std::atomic<bool> TerminateApp{false};
std::atomic<bool> ScannerActiveOnNetwork{false};
