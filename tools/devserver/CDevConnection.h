// One connection of the dev server: reads requests, lets a CDevSession
// answer them and sends the answers, until the peer closes, stays silent
// past the idle time-out, sends something that is not a request, or the
// server stops.
#pragma once

#include <atomic>

class CDevServerState;
class CSocketClass;

class CDevConnection {
public:
    static void Run(int Descriptor, const std::atomic<bool>& Stopping, CDevServerState& Server);
    // Hands an accepted descriptor to Socket, which closes it in the end
    // (also when this fails).
    static bool Adopt(CSocketClass& Socket, int Descriptor);
};
