// What all connections of one dev server share: the configuration, the
// fault plan, the project scans, which projects are in a synchronisation and the
// passwords users changed.
//
// The configuration changes once at most: when the setup tool's initial
// configuration is accepted, a copy with its project and user added takes
// the place of the loaded one. Both stay alive until the end, so a
// reference from Settings() never dangles.
#pragma once

#include <atomic>
#include <map>
#include <memory>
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

    const CDevServerConfig& Settings() const { return *Current.load(std::memory_order_acquire); }
    CFaultPlan& Faults() { return FaultPlan; }
    CServerScan& Scans() { return Scan; }
    CDevSetupState& SetupState() { return Setup; }
    // Marks the initial setup done and serves the accepted project and user
    // from now on; false (nothing changed) when it was done already.
    bool AcceptSetup(const CDevAcceptedSetup& Accepted);

    // One synchronisation per project at a time: a login claims the
    // project, its logout or the end of its connection releases it.
    bool ClaimProject(const CString& Name);
    void ReleaseProject(const CString& Name);

    // The user's password: the configured one until a password change
    // (0x41) replaced it for the life of the server. The comparison takes
    // the same time whatever the texts.
    bool CheckPassword(const CDevUser& User, const CString& Given);
    void ChangePassword(const CDevUser& User, const CString& Password);

private:
    const CDevServerConfig Configuration;
    std::unique_ptr<const CDevServerConfig> Configured;  // set once, by AcceptSetup
    std::atomic<const CDevServerConfig*> Current;
    CFaultPlan FaultPlan;
    CServerScan Scan;
    CDevSetupState Setup;
    std::mutex ClaimLock;
    std::set<std::wstring> Claimed;
    std::mutex PasswordLock;
    std::map<std::wstring, CString> ChangedPasswords;  // by user name
};
