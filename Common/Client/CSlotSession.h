// Keeps a transfer slot's connection logged in between the files of one
// cycle: after a file the slot's thread parks here, and the next file of
// the same project is handed straight to it (no new connection, key
// exchange, login and logout per file). The parked thread leaves - logs
// out and ends - when the cycle's passes have no more work for it
// (CTransferSlots::EndSessions), after IdleLimit without a file, or when
// the application stops.
//
// One per slot, shared by the slot's thread (Park) and the project worker
// (Give, Leave); every member is guarded by the session's lock. The slot's
// InUse flag changes under that lock too, so a hand-over either finds the
// thread parked (and the slot is in use again before Give returns) or not
// at all. The session's lock is never held while the slots' wake-up
// (TransferSlotsChanged) is notified: whoever waits for a slot holds the
// wake-up's lock while it asks the sessions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "Common/Client/CSlotJob.h"

class CProject;
struct CTransferFileData;

class CSlotSession {
public:
    // A new thread takes the slot: an earlier request to leave is forgotten.
    void Start();
    // Slot thread, its file done: frees the slot (InUse) and waits, logged
    // in, for the next file of Project. True with that file in Job (the
    // slot is in use again); false when the thread should leave.
    bool Park(CTransferFileData& Slot, CProject* Project, std::chrono::milliseconds IdleLimit,
              std::chrono::milliseconds Step, CSlotJob& Job);
    // Project worker: hands Job to the thread parked for Project. False
    // when none is parked for it (it may have left meanwhile).
    bool Give(CTransferFileData& Slot, CProject* Project, CSlotJob&& Job);
    enum class Parking { Nobody, ForProject, ForAnother };
    // Who waits here, seen from a file of Project (one look, under the lock).
    Parking Parked(const CProject* Project);
    // The parked thread (or the next to park) leaves.
    void Leave();

private:
    std::mutex Lock;
    std::condition_variable Changed;
    CProject* ParkedProject = nullptr;  // null: nobody parked
    bool LeaveRequested = false;
    std::optional<CSlotJob> Next;
};
