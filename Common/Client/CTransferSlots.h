// The two parallel transfer slots (TransferFileData): a file handed to a
// slot travels on a thread and a connection of its own, which logs in
// separately, moves the one file, logs out and ends, while the
// synchronisation goes on with the next file.
//
// Hand-over (project worker): wait for a free slot, the lower number first,
// sending keep-alives on the project's connection meanwhile; have the main
// queue's receiver create the slot's connection (message 10008, answered
// through Done/InitFailed); mark the slot in use and start its thread. The
// thread owns its record (freed when it ends), runs at idle priority, tries
// to log in up to five times with a pause and a fresh connection between
// attempts, and sets the project's KillSync after the fifth failure. A slot
// whose thread cannot be started is released at once, so nobody waits for
// it.
//
// A file the transfer held back (CNetzwerkHandling::LastHold) gets its
// Warning from the slot's thread and is counted in the project's
// SlotFilesHeldBack (a client copy the server's read-only folder refused is
// also listed in SlotReadOnlyFiles); a transfer that failed otherwise (its
// line is written by the transfer) in SlotTransfersFailed. The cycle takes
// them once no slot is in use: a failed one fails the cycle, and the next
// cycle decides again.
// Its pauses and waits are the client environment's (CClientTiming).
// A slot's protocol object is replaced (10008) only while no thread uses it.
// Whoever ends what slot threads use (the client at its end, a test) waits
// for them first (WaitUntilEnded).
#pragma once

#include <chrono>
#include <functional>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectTarget.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CNetzwerkHandling;
class CProject;

// Argument of a download thread.
struct CDataTransferReceiverData {
    unsigned int TransferFileDataIndex = 0;  // slot 0 or 1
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

class CTransferSlots {
public:
    static constexpr int LoginAttempts = 5;

    // What keeps the project's connection open while a pass waits for a
    // slot: its CommandKeepAlive.
    using KeepAlive = std::function<void()>;

    // Hands a download or upload of Project to a free slot. True when the
    // slot took it (its thread runs); false when no connection could be
    // made, the thread could not start, there is no queue, or the
    // application is terminating.
    static bool HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                         const CDataTransferReceiverData& Download);
    static bool HandOver(CProject* Project, const KeepAlive& ProjectConnection,
                         const CDataTransferTransmitData& Upload);
    // Waits until no slot is in use, with keep-alives meanwhile.
    static void WaitUntilIdle(const KeepAlive& ProjectConnection);
    static bool AnyInUse();
    // Waits at most Limit until every slot thread has ended, not only freed
    // its slot: afterwards none touches a slot, the wake-up or a record any
    // more, so they may go away. True when none is left.
    static bool WaitUntilEnded(std::chrono::milliseconds Limit);

    // The slot threads (detached; they free their record).
    static void DataTransferReceiver(CDataTransferReceiverData* pThreadData);
    static void DataTransferTransmit(CDataTransferTransmitData* pThreadData);
};
