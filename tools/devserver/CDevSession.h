// One connection's side of the dev server's protocol, without the socket:
// given a whole request frame it checks it, applies the fault plan, runs the
// command's handler from the command table and fills the answer. The
// connection thread, the fuzz target and the tests all drive it the same way.
//
// Malformed input never reaches a handler: a request that does not start
// with the request magic closes the connection (the stream cannot be
// resynchronised); a frame with a wrong checksum, a command without a
// handler, or a command that needs a login before one are answered with the
// failure status 0x00 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/CPacketFrame.h"
#include "tools/devserver/CAnswer.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CSessionState.h"

class CDevSession {
public:
    explicit CDevSession(CDevServerState& Server);
    ~CDevSession();  // ends the login
    CDevSession(const CDevSession&) = delete;
    CDevSession& operator=(const CDevSession&) = delete;

    // Length of the whole request that starts with this 4-byte header, or 0
    // when the header is not a request.
    static std::size_t RequestLength(const std::uint8_t* Header);

    void HandleRequest(const std::uint8_t* Frame, std::size_t Length, CAnswer& Answer);

    const CSessionState& State() const { return Session; }
    // Ends the login, if any: the project is free for the next
    // synchronisation. The session key stays.
    void EndLogin();

private:
    void Dispatch(const CFrameView& Request, const std::uint8_t* Frame, std::size_t Length,
                  CAnswer& Answer);

    CDevServerState& Server;
    CSessionState Session;
};
