/*
 * Stores the adjustable waits of the client and hands them out as durations or carries them out as
 * pauses. Setters replace a value that is not positive, or a null login pause, by the default, so
 * getters need no check of their own. Plain values are atomics; the handler pause is a
 * std::function, which cannot be read while being replaced, and so has a mutex.
 */
#include "Common/Client/CClientTiming.h"

#include "Common/Client/ClientGlobals.h"

using std::chrono::milliseconds;

void CClientTiming::SleepUnlessTerminating(int Milliseconds) {
    PauseUnlessTerminating(milliseconds(Milliseconds));
}

void CClientTiming::SetFailedLoginPause(LoginPauseFunction Pause) {
    // Null is never stored, which lets FailedLoginPause call the pointer untested.
    LoginPause = Pause != nullptr ? Pause : SleepUnlessTerminating;
}

void CClientTiming::FailedLoginPause(int Milliseconds) const { LoginPause.load()(Milliseconds); }

void CClientTiming::SetReadyWaitLimit(int Milliseconds) {
    ReadyWaitMs = Milliseconds > 0 ? Milliseconds : DefaultReadyWait;
}

milliseconds CClientTiming::ReadyWaitLimit() const { return milliseconds(ReadyWaitMs.load()); }

void CClientTiming::SetBeforeUploadOpen(SourceHook Hook) { UploadOpenHook = Hook; }

void CClientTiming::BeforeUploadOpen(const CString& Foldername, const CString& Filename) const {
    // Loaded once into a local, so a hook cleared by another thread between the test and the call
    // does no harm.
    if (const SourceHook hook = UploadOpenHook.load()) hook(Foldername, Filename);
}

void CClientTiming::SetServerScanCeiling(unsigned long long Bytes) {
    ScanCeiling = Bytes > 0 ? Bytes : DefaultServerScanCeiling;
}

unsigned long long CClientTiming::ServerScanCeiling() const { return ScanCeiling.load(); }

void CClientTiming::SetQuickUploadWaitLimit(int Milliseconds) {
    QuickUploadWaitMs = Milliseconds > 0 ? Milliseconds : DefaultQuickUploadWait;
}

milliseconds CClientTiming::QuickUploadWaitLimit() const {
    return milliseconds(QuickUploadWaitMs.load());
}

void CClientTiming::SetAvailabilityWaitLimit(int Milliseconds) {
    AvailabilityWaitMs = Milliseconds > 0 ? Milliseconds : DefaultAvailabilityWait;
}

milliseconds CClientTiming::AvailabilityWaitLimit() const {
    return milliseconds(AvailabilityWaitMs.load());
}

void CClientTiming::SetHandlerPause(PauseFunction Pause) {
    std::lock_guard<std::mutex> guard(HandlerPauseLock);
    HandlerPauseFunction = std::move(Pause);
}

void CClientTiming::HandlerPause(int Milliseconds) const {
    // Copied under the lock and called after its release; otherwise a long pause would block
    // SetHandlerPause for its whole length.
    PauseFunction pause;
    {
        std::lock_guard<std::mutex> guard(HandlerPauseLock);
        pause = HandlerPauseFunction;
    }
    if (pause)
        pause(Milliseconds);
    else
        SleepUnlessTerminating(Milliseconds);
}

void CClientTiming::SetSlotTiming(milliseconds LoginPause, milliseconds Step, int KeepAliveSteps) {
    // Each argument falls back on its own. The three stores are separate, so a concurrent reader
    // may see a new pause beside an old step.
    SlotLoginPauseMs = LoginPause.count() > 0 ? LoginPause.count() : DefaultSlotLoginPause;
    SlotStepMs = Step.count() > 0 ? Step.count() : DefaultSlotStep;
    StepsPerKeepAlive = KeepAliveSteps > 0 ? KeepAliveSteps : DefaultStepsPerKeepAlive;
}

milliseconds CClientTiming::SlotLoginPause() const { return milliseconds(SlotLoginPauseMs.load()); }

milliseconds CClientTiming::SlotStep() const { return milliseconds(SlotStepMs.load()); }

int CClientTiming::SlotStepsPerKeepAlive() const { return StepsPerKeepAlive.load(); }

void CClientTiming::SetSlotSessionIdleLimit(milliseconds Limit) {
    SlotSessionIdleMs = Limit.count() > 0 ? Limit.count() : DefaultSlotSessionIdle;
}

milliseconds CClientTiming::SlotSessionIdleLimit() const {
    return milliseconds(SlotSessionIdleMs.load());
}
