// The parallel transfer slots shared by all projects (as many as
// <General><TransferSlots> says, at most MaxTransferSlots). The main queue's
// receiver creates and replaces a slot's protocol object; the transfer
// thread that owns the slot uses it. Every field is shared between the
// project worker, the receiver and the slot thread, so all are atomic; the
// protocol object is replaced only on a request (10008), which is made
// while no thread uses it (CTransferSlots).
#pragma once

#include <atomic>

#include "Common/Client/CWakeup.h"

class CProject;
class CNetzwerkHandling;

constexpr unsigned int MaxTransferSlots = 8;

struct CTransferFileData {
    unsigned int Index = 0;
    // The slot has a file in hand: the passes wait for it.
    std::atomic<bool> InUse{false};
    // A thread owns the slot: moving a file, parked between files
    // (CSlotSession) or logging out. No second thread starts meanwhile.
    std::atomic<bool> Running{false};
    std::atomic<bool> InitFailed{false};
    std::atomic<bool> Done{false};  // the last request for a connection was answered
    std::atomic<CProject*> pProject{nullptr};
    std::atomic<CNetzwerkHandling*> pNetwork{nullptr};

    // Free, no project, no answer pending; the protocol object is kept.
    void Reset(unsigned int SlotIndex);
};

extern CTransferFileData TransferFileData[MaxTransferSlots];
// Notified after a slot's InUse or Done changes, so that a thread waiting
// for a free slot or for a connection goes on at once.
extern CWakeup TransferSlotsChanged;
