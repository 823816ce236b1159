// Which way one file of a synchronisation travels, by its size and the
// relay setting: small files at once over the project's own connection,
// very large ones through the web exchange when the server is reached
// through the relay, all others on a parallel transfer slot (CTransferSlots),
// which takes the file while the synchronisation goes on. Choose is a pure
// function, so the thresholds are tested without moving half a gigabyte.
//
// Used on the project worker thread, which holds the network meanwhile.
#pragma once

#include <atomic>

#include "Common/Client/CHoldReason.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectTarget.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CNetzwerkHandling;
class CProject;

class CTransferRoute {
public:
    enum class Way { ProjectConnection, WebExchange, Slot };
    static constexpr long long LargestOnProjectConnection = 32767;
    static constexpr long long LargestOnSlotWithRelay = 536870911;

    static Way Choose(long long Filesize, bool RelayService) {
        if (Filesize <= LargestOnProjectConnection) return Way::ProjectConnection;
        if (RelayService && Filesize > LargestOnSlotWithRelay) return Way::WebExchange;
        return Way::Slot;
    }

    // Benchmark and test seam: every file of a synchronisation travels over
    // the project's own connection, whatever its size (the yardstick the
    // slots are measured against). Off unless a benchmark turns it on;
    // Choose is unaffected.
    static void ForceProjectConnection(bool On) { ForcedOnProjectConnection = On; }

    CTransferRoute(CMainDialog* MainDlg, CProject& Project, CNetzwerkHandling& Network)
        : pMainDlg(MainDlg), Project(Project), Net(Network) {}

    // Over a connection: true when the file stands in the project folder as
    // the server has it (or, for an upload, the server has it or refused it
    // for good); a file held back then gives LastHold(). On a slot: true
    // when the slot took the file, which reports a hold-back of its own
    // (CTransferSlots). Check: what the scan saw at the local path.
    // NotOnSlot: the file must be in place when this returns (a copy that
    // has to exist before the upload that follows).
    bool ReceiveFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                     long long ServerFilesize, int NumberFilesSynced, const CInstallCheck& Check,
                     bool NotOnSlot = false);
    bool SendFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                  long long Filesize);
    CHoldReason LastHold() const { return Held; }
    bool LastHoldLogged() const { return HeldLogged; }
    // Until no slot is in use; the project's connection gets keep-alives.
    void WaitForSlots();

private:
    static inline std::atomic<bool> ForcedOnProjectConnection {false};
    static Way Route(long long Filesize);

    bool Connection(bool Ok);

    CMainDialog* pMainDlg;
    CProject& Project;
    CNetzwerkHandling& Net;
    CHoldReason Held = CHoldReason::None;
    bool HeldLogged = false;
};
