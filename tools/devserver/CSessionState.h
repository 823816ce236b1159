// What one connection of the dev server knows about its peer: the session
// key once exchanged and the login once accepted.
#pragma once

#include <cstdint>

#include "Common/CSessionKey.h"
#include "Common_Linux/CString.h"

struct CSessionState {
    bool Keyed = false;
    std::uint8_t SessionKey[CSessionKey::KeyLength] = {};
    bool LoggedIn = false;
    bool OverwriteSyncRunning = false;  // an extra connection of a running sync
    bool HoldsProject = false;          // this login claimed the project
    CString Username;
    CString Projectname;
    unsigned int ProjectIndex = 0;  // position in the configuration, from 1
};
