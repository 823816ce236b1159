// One project of the configuration file: a local root folder paired with a
// project and user on the server and a local account that owns the files.
// The records form a list from Config.FirstProject and live until exit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common_Linux/CString.h"

class CNetzwerkHandling;
class CSocketClass;

class CProject {
public:
    static constexpr int MaxFilters = 100;

    CProject();
    // Releases the texts only; the protocol object and sockets stay alive.
    ~CProject() = default;
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    // Handler and connection objects are set up; scan requests count only now.
    std::atomic<bool> Ready;
    CString ClientName;  // copy of Config.ClientName, set when started
    CString Projectname;
    unsigned int ProjectIndex;  // n of the section "Project<n>", from 1
    CString Rootpath;
    CString Username;
    CString LinuxUsername;
    uid_t LinuxUserID;
    gid_t LinuxGroupID;  // primary group of LinuxUsername
    CString Userpassword;   // plain text, decrypted from the file
    CString XMLProjectname;  // section name, used to write the password back
    int NumberFolderFilters;
    CString FolderFilters[MaxFilters];
    int NumberFileFilters;
    CString FileFilters[MaxFilters];
    CNetzwerkHandling* pNetwork;  // the project's protocol object
    // A password change is pending for the next sync; PasswordOld and
    // PasswordNew are written before the flag is set.
    std::atomic<bool> ChangePassword;
    CString PasswordOld;
    CString PasswordNew;
    std::atomic<bool> ContinueScanAfter1Min;  // run another cycle after a minute
    // Files the parallel transfer slots held back in the running cycle, and
    // how many of them ask for the previous baselines to stay: counted by
    // the slot threads, taken by the cycle once no slot is in use.
    std::atomic<int> SlotFilesHeldBack;
    std::atomic<int> SlotFilesKeepingBaselines;
    // The client copies among them a read-only server folder would not take
    // (folder and file as the scans write them), guarded by SlotHeldLock.
    std::mutex SlotHeldLock;
    std::vector<std::pair<std::string, std::string>> SlotReadOnlyFiles;
    // Transfers on the slots that failed (not held back): the cycle fails.
    std::atomic<int> SlotTransfersFailed;
    // The socket was replaced after a connection failure; pNewSocket is
    // written before the flag is set and read after it is seen.
    std::atomic<bool> SocketRecreated;
    CSocketClass* pNewSocket;
    CProject* NextProject;
};
