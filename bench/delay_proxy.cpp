// A home link on loopback for the benchmarks: every connection to one of
// the printed ports goes on to its target port on 127.0.0.1, with a delay
// each way and a rate per direction shared by all connections.
//
//   delay_proxy [--delay-ms 10] [--mbit 100] TARGET_PORT...
//
// Prints "proxy <port> -> <target port>" per target once it listens, then
// runs until it is ended by a signal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/proxy/CDelayProxy.h"

int main(int argc, char** argv) {
    double delayMs = 10;
    double mbit = 100;
    std::vector<int> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) {
            delayMs = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--mbit") == 0 && i + 1 < argc) {
            mbit = std::atof(argv[++i]);
        } else {
            targets.push_back(std::atoi(argv[i]));
        }
    }
    if (targets.empty() || mbit <= 0 || delayMs < 0) {
        std::fprintf(stderr, "usage: delay_proxy [--delay-ms 10] [--mbit 100] TARGET_PORT...\n");
        return 2;
    }
    CDelayProxy proxy(mbit * 1e6 / 8,
                      std::chrono::duration_cast<CDelayLink::Clock::duration>(
                          std::chrono::duration<double, std::milli>(delayMs)));
    for (int target : targets) {
        std::string error;
        const int port = proxy.Listen(target, error);
        if (port < 0) {
            std::fprintf(stderr, "delay_proxy: cannot listen on 127.0.0.1: %s\n", error.c_str());
            return 1;
        }
        std::printf("proxy %d -> %d\n", port, target);
    }
    std::fflush(stdout);
    proxy.Run();
}
