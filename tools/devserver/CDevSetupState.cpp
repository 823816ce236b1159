#include "tools/devserver/CDevSetupState.h"

bool CDevSetupState::InitialSetupDone() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Done;
}

bool CDevSetupState::Accept(const CDevAcceptedSetup& Accepted) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Done) return false;
    Done = true;
    Configuration = Accepted;
    return true;
}

std::optional<CDevAcceptedSetup> CDevSetupState::Accepted() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Configuration;
}
