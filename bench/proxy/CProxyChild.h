// The delay_proxy program started beside a benchmark (it lies next to the
// benchmark's own binary): one listening port per target port, 10 ms each
// way and 100 Mbit/s per direction unless told otherwise. Ended (SIGTERM)
// and waited for when the object goes.
//
// Owned by the benchmark's main thread. Port() is -1 when the proxy did not
// start or did not name a port for that target.
#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

class CProxyChild {
public:
    explicit CProxyChild(const std::vector<int>& TargetPorts, double DelayMs = 10,
                         double Mbit = 100);
    ~CProxyChild();
    CProxyChild(const CProxyChild&) = delete;
    CProxyChild& operator=(const CProxyChild&) = delete;

    int Port(int TargetPort) const;

private:
    pid_t Pid = -1;
    std::map<int, int> Ports;  // target -> listening
};
