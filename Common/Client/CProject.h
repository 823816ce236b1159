// One project of the configuration file: what the file says about it
// (CProjectSettings: a local root folder paired with a project and user on
// the server and a local account that owns the files) and what its threads
// share while the client runs. The records form a list from
// Config.FirstProject and live until exit.
#pragma once

#include <atomic>

#include "Common/Client/CProjectSettings.h"
#include "Common/Client/CSlotTally.h"
#include "Common_Linux/CString.h"

class CNetzwerkHandling;
class CSocketClass;

class CProject : public CProjectSettings {
public:
    CProject() = default;
    // Releases the texts only; the protocol object and sockets stay alive.
    ~CProject() = default;
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    // Handler and connection objects are set up; scan requests count only now.
    std::atomic<bool> Ready{false};
    CNetzwerkHandling* pNetwork = nullptr;  // the project's protocol object
    // A password change is pending for the next sync; PasswordOld and
    // PasswordNew are written before the flag is set.
    std::atomic<bool> ChangePassword{false};
    CString PasswordOld;
    CString PasswordNew;
    std::atomic<bool> ContinueScanAfter1Min{false};  // run another cycle after a minute
    // What the parallel transfer slots held back or failed in the running
    // cycle.
    CSlotTally SlotTally;
    // A slot could not log in after its last attempt: the running cycle's
    // file loop stops. Set by the slot's thread, cleared by the cycle.
    std::atomic<bool> KillSync{false};
    // The socket was replaced after a connection failure; pNewSocket is
    // written before the flag is set and read after it is seen.
    std::atomic<bool> SocketRecreated{false};
    CSocketClass* pNewSocket = nullptr;
    CProject* NextProject = nullptr;
};
