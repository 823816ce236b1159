/*
 * Holds one process-wide observer factory in an atomic; MakeSyncProgress loads it once, so test
 * and call use the same pointer.
 */
#include "Common/Client/CSyncProgress.h"

#include <atomic>

namespace {

std::atomic<CSyncProgressMaker> Maker{nullptr};

}  // namespace

void SetSyncProgressMaker(CSyncProgressMaker NewMaker) { Maker = NewMaker; }

std::unique_ptr<CSyncProgress> MakeSyncProgress(const std::string& Project) {
    const CSyncProgressMaker maker = Maker.load();
    return maker != nullptr ? maker(Project) : nullptr;
}
