// One file for a transfer slot: a download or an upload with what its
// thread needs. Made by the project worker (CTransferRoute), owned by the
// slot's thread once handed over (CTransferSlots, CSlotSession).
#pragma once

#include <variant>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectTarget.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

// Argument of a download thread.
struct CDataTransferReceiverData {
    unsigned int TransferFileDataIndex = 0;  // slot 0, 1, ...
    CMainDialog* pMainDlg = nullptr;
    CString Foldername;  // relative, or "RootFolder"
    CString Filename;
    long long Filesize = 0;  // the server's
    _FILETIME WriteTime{};   // the server's
    int NumberFilesSynced = 0;
    int SlotIndex = 1;  // slot + 1: the number in the temporary names
    CInstallCheck Check;  // what the scan saw at the local path
};

// Argument of an upload thread.
struct CDataTransferTransmitData {
    unsigned int TransferFileDataIndex = 0;
    CMainDialog* pMainDlg = nullptr;
    CString Foldername;
    CString Filename;
    _FILETIME WriteTime{};  // the local file's
    long long Filesize = 0;
    int SlotIndex = 1;
};

using CSlotJob = std::variant<CDataTransferReceiverData, CDataTransferTransmitData>;
