// What the client's start sets before the configuration file is read: the
// folders it works in (from the command line and the working directory)
// and whether cycles only decide (--dry-run). Part of Config; read-only
// once the projects have started.
#pragma once

#include "Common_Linux/CString.h"

struct CStartSettings {
    CStartSettings();

    CString MessageQueuePath;  // working directory at start: key of the main queue
    CString ConfigPath;        // the configuration file LoadConfig read
    CString StateFolder;       // scan-result files and their baselines
    CString TempFolder;        // private folder of transfer files (CTempFolder)
    // --dry-run: cycles decide and print their plans, and move nothing.
    bool DryRun;
};
