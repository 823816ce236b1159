/*
 * Defines the process-wide Config and gives its numbers, flags and pointers definite values before
 * main starts, so they can be read before LoadConfig has run.
 */
#include "Linux/Client/CConfig.h"

#include "Common_Linux/CTempFolder.h"

CConfig Config;

// Keep the list in the header's declaration order, which is the order C++ initialises members in.
CConfig::CConfig()
    : CurrentServerTemperature(0),
      ConfigPath(L"/etc/ZelvaneClient.xml"),
      StateFolder(L"/etc"),
      TempFolder(CString::FromUtf8(CTempFolder::DefaultPath)),
      LogLevel(0),
      ScanIntervallProjects(0),
      ServerListenPort(0),
      RelayService(false),
      RelayServicePort(0),
      ShowBallonMessages(false),
      SetClientFolderIcon(false),
      DiscSpaceWarningLevel(0),
      DiscSpaceWarningLevelRaised(false),
      DiscSpaceErrorLevel(0),
      DiscSpaceErrorLevelRaised(false),
      ConflictCopies(true),
      TransferSlots(2),
      NumberProjects(0),
      FirstProject(nullptr),
      CounterScanProjects(0),
      ScanActive(false),
      FirstProjectChain(nullptr),
      KillSync(false),
      DryRun(false) {}
