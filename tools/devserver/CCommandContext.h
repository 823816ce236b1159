// Everything a command handler of the dev server works with: the checked
// request, the connection's session, the shared server state and the answer
// it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/CPacketFrame.h"
#include "tools/devserver/CAnswer.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CSessionState.h"

class CDevSession;

struct CCommandContext {
    CDevServerState& Server;
    CDevSession& Session;
    CSessionState& State;
    const CFrameView& Request;  // the request's parts
    const std::uint8_t* Frame;  // the whole request as received
    std::size_t Length;
    CAnswer& Answer;
};
