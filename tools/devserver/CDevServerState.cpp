#include "tools/devserver/CDevServerState.h"

CDevServerState::CDevServerState(const CDevServerConfig& Settings)
    : Configuration(Settings), Current(&Configuration), FaultPlan(Settings.Faults), Scan(Settings.StateFolder), Setup(Settings.Setup) {}

bool CDevServerState::ClaimProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    return Claimed.insert(Name.toString()).second;
}

void CDevServerState::ReleaseProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    Claimed.erase(Name.toString());
}

bool CDevServerState::AcceptSetup(const CDevAcceptedSetup& Accepted) {
    if (!Setup.Accept(Accepted)) return false;
    Configured = std::make_unique<const CDevServerConfig>(CDevSetupState::Served(Configuration, Accepted));
    Current.store(Configured.get(), std::memory_order_release);
    return true;
}
