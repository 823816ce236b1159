// The parallel transfer slots (TransferFileData; <General><TransferSlots>,
// 1 to 8, default 2): a file handed to a slot travels on a thread and a
// connection of its own while the synchronisation goes on with the next
// file. The thread logs in once and keeps its connection for the next file
// of the same project (CSlotSession): it logs out and ends when the cycle
// ends its sessions (EndSessions, once the passes have no more work), after
// 30 s without a file, or when the application stops. The server sees the
// same commands per file as with a login per file, only fewer logins.
//
// Hand-over (project worker): wait for a slot whose thread waits for a
// file of this project, or else a free one, the lower number first,
// sending keep-alives on the project's connection meanwhile. A waiting
// thread takes the file at once; a free slot gets its connection from the
// main queue's receiver (message 10008, answered through Done/InitFailed)
// and a new thread. The thread runs at idle priority, tries to log in up
// to five times with a pause and a fresh connection between attempts, and
// sets the project's KillSync after the fifth failure. A slot whose thread
// cannot be started is released at once, so nobody waits for it.
//
// A file the transfer held back (CNetzwerkHandling::LastHold) gets its
// Warning from the slot's thread and is counted in the project's SlotTally
// (a client copy the server's read-only folder refused is also listed
// there); so is a transfer that failed otherwise (its line is written by
// the transfer). The cycle takes the tally once no slot is in use: a failed
// transfer fails the cycle, and the next cycle decides again.
// Its pauses and waits are the client environment's (CClientTiming).
// A slot's protocol object is replaced (10008) only while no thread uses it.
// Whoever ends what slot threads use (the client at its end, a test) waits
// for them first (WaitUntilEnded, which also ends the sessions).
#pragma once

#include <chrono>
#include <functional>

#include "Common/Client/CSlotJob.h"

class CNetzwerkHandling;
class CProject;

class CTransferSlots {
public:
    static constexpr int LoginAttempts = 5;
    static constexpr unsigned int DefaultSlots = 2;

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
    // The cycle's passes have no more work: every thread waiting for a file
    // logs out and ends.
    static void EndSessions();
    // Waits at most Limit until every slot thread has ended, not only freed
    // its slot: afterwards none touches a slot, the wake-up or a record any
    // more, so they may go away. True when none is left.
    static bool WaitUntilEnded(std::chrono::milliseconds Limit);
};
