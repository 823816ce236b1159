// Objects of vuskclient that exist once for the whole life of the process.
// Config lives in CConfig.h and Language in CLanguage.h.
#pragma once

#include <atomic>

#include "Common/Client/CMainDialog.h"
#include "Common_Linux/CMessageQueue.h"

// The main queue; its receiver thread runs MessageCallback.
extern CMessageQueue MessageQueue;
// Handed to every module; m_hWnd is a send-only twin of MessageQueue.
extern CMainDialog* pMainDlg;
// Every loop of the client ends when this is set (SIGTERM, SIGINT, --once).
extern std::atomic<bool> TerminateApp;
// One project is synchronising with the server.
extern std::atomic<bool> ScannerActiveOnNetwork;
