// Configuration of vuskclient and the run-time state that its threads share.
// One instance, Config, exists for the whole life of the process; LoadConfig
// fills it from the configuration file at start-up.
#pragma once

#include <atomic>

#include "Common_Linux/CSharedText.h"
#include "Common_Linux/CString.h"

class CProject;
struct CProjectHandlerChain;

class CConfig {
public:
    CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // Last temperature in degrees Celsius the server reported; below -998
    // when none is known. Written by the keep-alive thread, read by others.
    std::atomic<int> CurrentServerTemperature;
    CString MessageQueuePath;  // working directory at start: key of the main queue
    CString ConfigPath;        // the configuration file LoadConfig read
    CString StateFolder;       // scan-result files and their baselines
    CString TempFolder;        // private folder of transfer files (CTempFolder)
    CString ClientName;
    CString GlobalKey;  // plain text, decrypted from the file
    // Highest level written: 0 Error, 1 Warning, 2 Info. Read by the queue's
    // receiver thread, which already runs while the file is loaded.
    std::atomic<int> LogLevel;
    int ScanIntervallProjects;  // seconds between the end of a cycle and the next
    int ServerListenPort;
    CString ServerAddress;  // as configured
    // The next four are refreshed by the login of any connection (a
    // project's or a transfer slot's) while others read them.
    CSharedText ServerIP;   // address dialled for direct connections
    bool RelayService;
    CSharedText RelayServiceServer;  // from the relay lookup: at start, again while empty
    std::atomic<int> RelayServicePort;
    CString RelayMachineIdentifier;  // upper case
    bool ShowBallonMessages;         // kept; no effect in this client
    bool SetClientFolderIcon;        // kept; no effect in this client
    CString CurrentServerIP;         // server's external address as last logged
    CSharedText NewServerIP;         // server's external address as last reported
    unsigned int DiscSpaceWarningLevel;  // percent of free server disc space
    bool DiscSpaceWarningLevelRaised;
    unsigned int DiscSpaceErrorLevel;
    bool DiscSpaceErrorLevelRaised;
    // When both sides changed a file since the last synchronisation, the
    // older copy is kept beside the newer one as "<stem> (conflict ...)".
    bool ConflictCopies;
    // Parallel transfer slots, 1 to 8 (CTransferSlots); read by the
    // project worker.
    std::atomic<int> TransferSlots;
    int NumberProjects;
    CProject* FirstProject;
    // Idle seconds since the last cycle ended, counted by the scan timer and
    // reset by the project worker that ends a cycle.
    std::atomic<int> CounterScanProjects;
    std::atomic<bool> ScanActive;  // a scan cycle is running
    CProjectHandlerChain* FirstProjectChain;
    std::atomic<bool> KillSync;  // a parallel transfer failed: stop the file loop
    // --dry-run: cycles decide and print their plans, and move nothing. Set
    // before the projects start.
    bool DryRun;
};

extern CConfig Config;
