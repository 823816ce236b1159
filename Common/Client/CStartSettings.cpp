/*
 * Sets the built-in start values; MessageQueuePath gets none here and starts empty.
 */
#include "Common/Client/CStartSettings.h"

#include "Common_Linux/CTempFolder.h"

CStartSettings::CStartSettings()
    : ConfigPath(L"/etc/ZelvaneClient.xml"),
      StateFolder(L"/etc"),
      TempFolder(CString::FromUtf8(CTempFolder::DefaultPath)),
      DryRun(false) {}
