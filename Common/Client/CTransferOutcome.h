// What the last transfer of a project file left behind for its caller, and
// the one notice the transfers share. Owned by the protocol object
// (CNetzwerkHandling) and written by its download, upload and quick
// transfer exchanges, on the thread that runs the transfer.
#pragma once

#include "Common/Client/CHoldReason.h"

struct CTransferOutcome {
    // Why the file was left alone for a reason of its own (None: it was
    // not); with HoldLogged the exchange has written its own line about it.
    CHoldReason Hold = CHoldReason::None;
    bool HoldLogged = false;
    // The notice of a failed preparation (download 0x22, upload 0x32 and
    // 0x35) is showing; the next accepted preparation clears it.
    bool PreparationErrorShowed = false;

    // Notes why the file is held back (None: it is not); false, so a
    // failing step can return it.
    bool HoldBack(CHoldReason Reason, bool Logged = false) {
        Hold = Reason;
        HoldLogged = Logged;
        return false;
    }
};
