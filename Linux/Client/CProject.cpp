/*
 * Starts a project record with its flags, ids, counters and pointers at false, zero or null;
 * LoadConfig then fills in the ids.
 */
#include "Linux/Client/CProject.h"

CProject::CProject()
    : Ready(false),
      ProjectIndex(0),
      LinuxUserID(0),
      LinuxGroupID(0),
      NumberFolderFilters(0),
      NumberFileFilters(0),
      pNetwork(nullptr),
      ChangePassword(false),
      ContinueScanAfter1Min(false),
      SlotFilesHeldBack(0),
      SlotFilesKeepingBaselines(0),
      SlotTransfersFailed(0),
      SocketRecreated(false),
      pNewSocket(nullptr),
      NextProject(nullptr) {}
