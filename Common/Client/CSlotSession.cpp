/*
 * Hands the next file to a slot thread that waits with its connection open. Park publishes the
 * project and sleeps until Give leaves a job in Next, Leave is called or the time runs out.
 * ParkedProject, Next and LeaveRequested together tell whether a hand-over is possible, so they
 * are read and changed under one lock.
 */
#include "Common/Client/CSlotSession.h"

#include "Common/Client/CTransferFileData.h"
#include "Common/Client/ClientGlobals.h"

void CSlotSession::Start() {
    std::lock_guard<std::mutex> lock(Lock);
    LeaveRequested = false;
    ParkedProject = nullptr;
    Next.reset();
}

bool CSlotSession::Park(CTransferFileData& Slot, CProject* Project,
                        std::chrono::milliseconds IdleLimit, std::chrono::milliseconds Step,
                        CSlotJob& Job) {
    const auto deadline = std::chrono::steady_clock::now() + IdleLimit;
    std::unique_lock<std::mutex> lock(Lock);
    // Set before the lock is released for the wake-up, so Give may succeed before the wait begins;
    // the loop tests Next first and then does not sleep.
    ParkedProject = Project;
    Slot.InUse = false;
    // Told without this lock: a waiter for a slot holds the wake-up's lock
    // while it asks this session whether it is parked.
    lock.unlock();
    TransferSlotsChanged.Notify();
    lock.lock();
    // In steps: the stop of the application is a flag, not a notification.
    while (!Next && !LeaveRequested && !TerminateApp &&
           std::chrono::steady_clock::now() < deadline)
        Changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                   Step, deadline - std::chrono::steady_clock::now()));
    // Cleared under the lock Give takes, so no job can arrive once the thread has decided to go.
    ParkedProject = nullptr;
    if (!Next) return false;
    Job = std::move(*Next);
    Next.reset();
    return true;
}

bool CSlotSession::Give(CTransferFileData& Slot, CProject* Project, CSlotJob&& Job) {
    std::lock_guard<std::mutex> lock(Lock);
    // A job still in Next has not been picked up yet, and a second one would overwrite it.
    if (ParkedProject == nullptr || ParkedProject != Project || Next || LeaveRequested)
        return false;
    Slot.InUse = true;
    Next = std::move(Job);
    Changed.notify_all();
    return true;
}

CSlotSession::Parking CSlotSession::Parked(const CProject* Project) {
    std::lock_guard<std::mutex> lock(Lock);
    if (ParkedProject == nullptr || Next || LeaveRequested) return Parking::Nobody;
    return ParkedProject == Project ? Parking::ForProject : Parking::ForAnother;
}

void CSlotSession::Leave() {
    std::lock_guard<std::mutex> lock(Lock);
    LeaveRequested = true;
    Changed.notify_all();
}
