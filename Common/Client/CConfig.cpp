#include "Common/Client/CConfig.h"

#include "Common_Linux/CTempFolder.h"

CConfig Config;

CConfig::CConfig()
    : ConfigPath(L"/etc/ZelvaneClient.xml"),
      StateFolder(L"/etc"),
      TempFolder(CString::FromUtf8(CTempFolder::DefaultPath)),
      LogLevel(0),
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
      FirstProject(nullptr),
      DryRun(false) {}
