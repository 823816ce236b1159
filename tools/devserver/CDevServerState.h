// What all connections of one dev server share: the configuration, the
// fault plan, the project scans and which projects are in a synchronisation.
#pragma once

#include <mutex>
#include <set>

#include "Common_Linux/CString.h"
#include "tools/devserver/CDevServerConfig.h"
#include "tools/devserver/CDevSetupState.h"
#include "tools/devserver/CFaultPlan.h"
#include "tools/devserver/CServerScan.h"

class CDevServerState {
public:
    explicit CDevServerState(const CDevServerConfig& Settings);
    CDevServerState(const CDevServerState&) = delete;
    CDevServerState& operator=(const CDevServerState&) = delete;

    const CDevServerConfig& Settings() const { return Configuration; }
    CFaultPlan& Faults() { return FaultPlan; }
    CServerScan& Scans() { return Scan; }
    CDevSetupState& SetupState() { return Setup; }

    // One synchronisation per project at a time: a login claims the
    // project, its logout or the end of its connection releases it.
    bool ClaimProject(const CString& Name);
    void ReleaseProject(const CString& Name);

private:
    const CDevServerConfig Configuration;
    CFaultPlan FaultPlan;
    CServerScan Scan;
    CDevSetupState Setup;
    std::mutex ClaimLock;
    std::set<std::wstring> Claimed;
};
