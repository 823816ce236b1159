// The pauses and wait limits of the client's exchanges, each with the length
// the protocol means by default; tests shorten them. Part of the environment
// the client's objects run in (CClientEnvironment), which owns it. Any
// thread may read a value while another sets it: each is atomic, the
// handler pause is guarded. Setting 0, less or nothing restores a default.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "Common_Linux/CString.h"

class CClientTiming {
public:
    using LoginPauseFunction = void (*)(int Milliseconds);
    using SourceHook = void (*)(const CString& Foldername, const CString& Filename);
    using PauseFunction = std::function<void(int Milliseconds)>;
    static constexpr unsigned long long DefaultServerScanCeiling = 512ULL << 20;

    CClientTiming() = default;
    CClientTiming(const CClientTiming&) = delete;
    CClientTiming& operator=(const CClientTiming&) = delete;

    // The pause after a failed login (10 to 20 s); the default ends early
    // when the application terminates.
    void SetFailedLoginPause(LoginPauseFunction Pause);
    void FailedLoginPause(int Milliseconds) const;
    // How long a download waits for the server to report the file ready
    // (90 minutes).
    void SetReadyWaitLimit(int Milliseconds);
    std::chrono::milliseconds ReadyWaitLimit() const;
    // Called on the uploading thread right before an upload opens its local
    // file (none by default).
    void SetBeforeUploadOpen(SourceHook Hook);
    void BeforeUploadOpen(const CString& Foldername, const CString& Filename) const;
    // The most a server's scan result may hold, packed or unpacked (512 MiB).
    void SetServerScanCeiling(unsigned long long Bytes);
    unsigned long long ServerScanCeiling() const;
    // How long a quick upload asks for the server's fetch (two hours).
    void SetQuickUploadWaitLimit(int Milliseconds);
    std::chrono::milliseconds QuickUploadWaitLimit() const;
    // How long an upload waits for the server after its end frame (one hour).
    void SetAvailabilityWaitLimit(int Milliseconds);
    std::chrono::milliseconds AvailabilityWaitLimit() const;
    // The pauses of the project handlers (the start pause, the network
    // claim, the minute before a continuation); the default ends early when
    // the client terminates.
    void SetHandlerPause(PauseFunction Pause);
    void HandlerPause(int Milliseconds) const;
    // The transfer slots: the pause between login attempts (5 s), the
    // longest step of every wait (100 ms; a wait ends at once when a slot's
    // state changes) and the keep-alive period while waiting for a slot
    // (100 steps).
    void SetSlotTiming(std::chrono::milliseconds LoginPause, std::chrono::milliseconds Step,
                       int StepsPerKeepAlive);
    std::chrono::milliseconds SlotLoginPause() const;
    std::chrono::milliseconds SlotStep() const;
    int SlotStepsPerKeepAlive() const;
    // How long a logged-in slot waits for its next file (30 s).
    void SetSlotSessionIdleLimit(std::chrono::milliseconds Limit);
    std::chrono::milliseconds SlotSessionIdleLimit() const;

private:
    static constexpr int DefaultReadyWait = 5400000;          // ms: 90 minutes
    static constexpr int DefaultQuickUploadWait = 7200000;    // ms: two hours
    static constexpr int DefaultAvailabilityWait = 3600000;   // ms: one hour
    static constexpr long long DefaultSlotLoginPause = 5000;  // ms
    static constexpr long long DefaultSlotStep = 100;         // ms
    static constexpr int DefaultStepsPerKeepAlive = 100;
    static constexpr long long DefaultSlotSessionIdle = 30000;  // ms

    static void SleepUnlessTerminating(int Milliseconds);

    std::atomic<LoginPauseFunction> LoginPause{SleepUnlessTerminating};
    std::atomic<int> ReadyWaitMs{DefaultReadyWait};
    std::atomic<SourceHook> UploadOpenHook{nullptr};
    std::atomic<unsigned long long> ScanCeiling{DefaultServerScanCeiling};
    std::atomic<int> QuickUploadWaitMs{DefaultQuickUploadWait};
    std::atomic<int> AvailabilityWaitMs{DefaultAvailabilityWait};
    mutable std::mutex HandlerPauseLock;
    PauseFunction HandlerPauseFunction;  // empty: SleepUnlessTerminating
    std::atomic<long long> SlotLoginPauseMs{DefaultSlotLoginPause};
    std::atomic<long long> SlotStepMs{DefaultSlotStep};
    std::atomic<int> StepsPerKeepAlive{DefaultStepsPerKeepAlive};
    std::atomic<long long> SlotSessionIdleMs{DefaultSlotSessionIdle};
};
