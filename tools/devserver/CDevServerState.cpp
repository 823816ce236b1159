#include "tools/devserver/CDevServerState.h"

CDevServerState::CDevServerState(const CDevServerConfig& Settings)
    : Configuration(Settings), FaultPlan(Settings.Faults), Scan(Settings.StateFolder), Setup(Settings.Setup) {}

bool CDevServerState::ClaimProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    return Claimed.insert(Name.toString()).second;
}

void CDevServerState::ReleaseProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    Claimed.erase(Name.toString());
}
