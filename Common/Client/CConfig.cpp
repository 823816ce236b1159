/*
 * Defines the process-wide settings object and its values before loading, such as two transfer
 * slots and conflict copies switched on.
 */
#include "Common/Client/CConfig.h"

CConfig Config;

CConfig::CConfig()
    : LogLevel(0),
      ScanIntervallProjects(0),
      ServerListenPort(0),
      RelayService(false),
      ShowBallonMessages(false),
      SetClientFolderIcon(false),
      DiscSpaceWarningLevel(0),
      DiscSpaceErrorLevel(0),
      ConflictCopies(true),
      TransferSlots(2),
      NumberProjects(0),
      FirstProject(nullptr) {}
