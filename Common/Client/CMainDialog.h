// The object every module receives as its "dialog": m_hWnd holds the
// send-only CMessageQueue that reaches the main queue's receiver thread.
#pragma once

struct CMainDialog {
    void* m_hWnd = nullptr;  // null: nobody listens, modules skip their messages
    char buffer = 0;
};

// The queue behind pDlg; null when there is no dialog.
inline void* QueueOf(const CMainDialog* pDlg) { return pDlg ? pDlg->m_hWnd : nullptr; }
