// A listening TCP socket with one thread per connection and a bound on how
// many run at once: a connection beyond the bound is closed at once. Each
// connection thread runs the handler with the accepted descriptor (the
// handler owns it) and a flag that asks it to finish; handlers look at the
// flag at least every few hundred milliseconds.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "Common_Linux/CString.h"

class CTcpService {
public:
    using Handler = std::function<void(int Descriptor, const std::atomic<bool>& Stopping)>;

    CTcpService(Handler Connection, std::size_t MaxConnections);
    ~CTcpService();  // Stop()
    CTcpService(const CTcpService&) = delete;
    CTcpService& operator=(const CTcpService&) = delete;

    // Binds Address (dotted IPv4) and Port (0: a free one) and starts
    // accepting. False when the address cannot be bound.
    bool Start(const CString& Address, int Port);
    int Port() const { return BoundPort; }
    // Stops accepting, asks every connection to finish and waits for it.
    void Stop();

private:
    struct Worker {
        std::thread Thread;
        std::atomic<bool> Finished{false};
    };

    void AcceptLoop();
    void Serve(int Descriptor);
    void ReapFinished();

    Handler Connection;
    const std::size_t MaxConnections;
    int ListenDescriptor = -1;
    int BoundPort = 0;
    std::atomic<bool> Stopping{false};
    std::thread Acceptor;
    std::list<std::unique_ptr<Worker>> Workers;  // touched by the acceptor only
};
