// What a project's parallel transfer slots report back to its running
// cycle: the files they held back (and how many of those ask for the
// previous baselines to stay), the client copies a read-only server folder
// would not take, and the transfers that failed otherwise. Slot threads add
// to it at any time; the cycle's thread clears it when the cycle starts and
// takes it whole once no slot is in use.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct CSyncHeldBack;

class CSlotTally {
public:
    void Clear();
    // A file the transfer held back; KeepsBaselines: its reason asks for the
    // previous baselines to stay.
    void AddHeldBack(bool KeepsBaselines);
    // A client copy a read-only server folder would not take (folder and
    // file as the scans write them); it is held back too (AddHeldBack).
    void AddReadOnly(std::string Foldername, std::string Filename);
    // A transfer that failed without being held back: the cycle fails.
    void AddFailed();
    // Everything counted since the last Take or Clear, which is then zero.
    CSyncHeldBack Take();

private:
    std::atomic<int> FilesHeldBack{0};
    std::atomic<int> FilesKeepingBaselines{0};
    std::atomic<int> TransfersFailed{0};
    std::mutex ReadOnlyLock;
    std::vector<std::pair<std::string, std::string>> ReadOnlyFiles;  // guarded by ReadOnlyLock
};
