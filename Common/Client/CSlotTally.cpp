/*
 * Counts what slot threads report and hands it over as one result. The counters are atomics and
 * the file list has its own lock, so a total that fits together needs Take to run while no slot is
 * adding.
 */
#include "Common/Client/CSlotTally.h"

#include "Common/Client/CSyncRunner.h"

void CSlotTally::Clear() {
    FilesHeldBack = 0;
    FilesKeepingBaselines = 0;
    TransfersFailed = 0;
    const std::lock_guard<std::mutex> lock(ReadOnlyLock);
    ReadOnlyFiles.clear();
}

void CSlotTally::AddHeldBack(bool KeepsBaselines) {
    ++FilesHeldBack;
    if (KeepsBaselines) ++FilesKeepingBaselines;
}

void CSlotTally::AddReadOnly(std::string Foldername, std::string Filename) {
    const std::lock_guard<std::mutex> lock(ReadOnlyLock);
    ReadOnlyFiles.emplace_back(std::move(Foldername), std::move(Filename));
}

void CSlotTally::AddFailed() { ++TransfersFailed; }

CSyncHeldBack CSlotTally::Take() {
    CSyncHeldBack held;
    // The exchange reads and zeroes in one step, so no increment is lost in between.
    held.Files = FilesHeldBack.exchange(0);
    held.KeepingBaselines = FilesKeepingBaselines.exchange(0);
    held.Failed = TransfersFailed.exchange(0);
    const std::lock_guard<std::mutex> lock(ReadOnlyLock);
    for (auto& [folder, name] : ReadOnlyFiles) held.ReadOnly.push_back({std::move(folder), std::move(name)});
    ReadOnlyFiles.clear();
    return held;
}
