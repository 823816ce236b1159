// What vuskclient's threads learn and change while it runs, kept apart from
// the settings in Config (read from the file once, then only read). One
// instance, RunState, lives for the whole process; each part names the
// thread that writes it and how the others read it safely.
#pragma once

#include <atomic>

#include "Common_Linux/CSharedText.h"
#include "Common_Linux/CString.h"

struct CProjectHandlerChain;

// The addresses connections dial and the server reports: written by the
// login or relay lookup of any connection (a project's or a transfer
// slot's, CNetzwerkHandling) while others read them, hence shared texts
// and atomics.
struct CServerRoute {
    CSharedText ServerIP;            // address dialled for direct connections
    CSharedText RelayServiceServer;  // from the relay lookup: at start, again while empty
    std::atomic<int> RelayServicePort{0};
    CSharedText NewServerIP;  // server's external address as last reported
    // The one last logged; only the project worker that holds the network
    // (ScannerActiveOnNetwork) reads and writes it.
    CString CurrentServerIP;
};

// The server's readings as the client last saw them.
struct CServerReadings {
    // Degrees Celsius; below -998 when none is known. Written by the
    // keep-alive thread and the cycles, read by the temperature alarms.
    std::atomic<int> CurrentServerTemperature{0};
    // A free-space level was crossed and warned of once; written only by
    // the cycle that holds the network, until the space recovers.
    bool DiscSpaceWarningLevelRaised = false;
    bool DiscSpaceErrorLevelRaised = false;
};

class CRunState {
public:
    CRunState() = default;
    CRunState(const CRunState&) = delete;
    CRunState& operator=(const CRunState&) = delete;

    CServerRoute Route;
    CServerReadings Readings;
    // Idle seconds since the last cycle ended, counted by the scan timer and
    // reset by the project worker that ends a cycle.
    std::atomic<int> CounterScanProjects{0};
    std::atomic<bool> ScanActive{false};  // a scan cycle is running
    // The projects' handler threads, set up once at start (StartProjects).
    CProjectHandlerChain* FirstProjectChain = nullptr;
};

extern CRunState RunState;
