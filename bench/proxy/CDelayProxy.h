// A loopback stand-in for a home server reached over the internet: listens
// on 127.0.0.1 for each target port and passes every connection on to it
// through two shared CDelayLinks (one per direction), so that all
// connections together get the link's rate, each byte its delay.
//
// Owned by the delay_proxy program; Listen and Run on its main thread, one
// thread per accepted connection plus two per direction. Connections end
// when either side closes; the program ends by a signal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/proxy/CDelayLink.h"

class CDelayProxy {
public:
    CDelayProxy(double BytesPerSecond, CDelayLink::Clock::duration OneWayDelay);

    // A listener on a free loopback port for TargetPort; its port, or -1
    // with the reason in Error.
    int Listen(int TargetPort, std::string& Error);
    // Accepts on every listener until the process ends.
    [[noreturn]] void Run();

private:
    struct Listener {
        int Socket;
        int TargetPort;
    };
    void Accept(const Listener& Which);
    static int ConnectTo(int Port);
    void Serve(int Client, int Server);

    CDelayLink Up;    // client to server
    CDelayLink Down;  // server to client
    std::vector<Listener> Listeners;
};
