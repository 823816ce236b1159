// What one connection of the dev server knows about its peer: the session
// key once exchanged, the login once accepted, the last rescan, the
// download being served and the upload being received.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "Common/CSessionKey.h"
#include "Common_Linux/CString.h"
#include "tools/devserver/CDevDownload.h"
#include "tools/devserver/CDevExchange.h"
#include "tools/devserver/CDevUpload.h"

struct CSessionState {
    bool Keyed = false;
    std::uint8_t SessionKey[CSessionKey::KeyLength] = {};
    bool LoggedIn = false;
    bool OverwriteSyncRunning = false;  // an extra connection of a running sync
    bool HoldsProject = false;          // this login claimed the project
    CString Username;
    CString Projectname;
    unsigned int ProjectIndex = 0;  // position in the configuration, from 1
    // The last rescan (0x15) counts as running until then.
    std::chrono::steady_clock::time_point RescanDoneAt{};
    int Rescans = 0;  // rescans asked for since the login
    std::unique_ptr<CDevDownload> Download;  // the file prepared last (0x20, 0x22)
    std::unique_ptr<CDevUpload> Upload;      // the file announced last (0x32)
    std::unique_ptr<CDevQuickUpload> QuickUpload;  // the last quick upload (0x35)
};
