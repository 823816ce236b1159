// One connection to the relay stand-in. The client names the server it
// wants with the relay identifier command (0x62); when the identifier is the
// one registered for this dev server, the relay connects to the server,
// answers 0xCC 0x33 and from then on passes bytes both ways. Any other
// identifier, or a request that does not decrypt, is answered 0xAA 0xAA and
// the connection closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Common_Linux/CString.h"

class CDevServerState;
class CSocketClass;

class CRelayConnection {
public:
    static void Run(int Descriptor, const std::atomic<bool>& Stopping, CDevServerState& Server,
                    int ServerPort);

private:
    // A connection to the dev server at Address:Port; -1 on failure.
    static int ConnectToServer(const CString& Address, int Port);
    // Sends Bytes, then lets the peer read them before the connection ends.
    static void AnswerAndClose(CSocketClass& Socket, int Descriptor, const std::uint8_t* Bytes,
                               std::size_t Length);
};
