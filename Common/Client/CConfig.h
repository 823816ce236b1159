// Settings of vuskclient: the command line's folders (CStartSettings) and
// what LoadConfig reads from the configuration file at start-up. One instance, Config,
// exists for the whole life of the process; after start-up it is only read
// (LogLevel excepted, which the queue's receiver reads while the file is
// loaded). What threads learn and change while the client runs is in
// RunState (CRunState.h).
#pragma once

#include <atomic>

#include "Common/Client/CStartSettings.h"
#include "Common_Linux/CString.h"

class CProject;

class CConfig : public CStartSettings {
public:
    CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    CString ClientName;
    CString GlobalKey;  // plain text, decrypted from the file
    // Highest level written: 0 Error, 1 Warning, 2 Info. Read by the queue's
    // receiver thread, which already runs while the file is loaded.
    std::atomic<int> LogLevel;
    int ScanIntervallProjects;  // seconds between the end of a cycle and the next
    int ServerListenPort;
    CString ServerAddress;  // as configured
    bool RelayService;
    CString RelayMachineIdentifier;  // upper case
    bool ShowBallonMessages;         // kept; no effect in this client
    bool SetClientFolderIcon;        // kept; no effect in this client
    unsigned int DiscSpaceWarningLevel;  // percent of free server disc space
    unsigned int DiscSpaceErrorLevel;
    // When both sides changed a file since the last synchronisation, the
    // older copy is kept beside the newer one as "<stem> (conflict ...)".
    bool ConflictCopies;
    // Parallel transfer slots, 1 to 8 (CTransferSlots); read by the
    // project worker.
    std::atomic<int> TransferSlots;
    int NumberProjects;
    CProject* FirstProject;
};

extern CConfig Config;
