// zelvane-devserver: the loopback stand-in of the home server, and of the
// relay service in front of it.
//
//   zelvane-devserver --config FILE [--port N] [--relay-port N] [--exit-on-eof] [--verbose]
//
// The first line on stdout is "listening <address>:<port>"; with a relay
// identifier in the configuration the second is "relay <address>:<port>".
// Runs until SIGTERM or SIGINT, or with --exit-on-eof until stdin ends (so a
// test that dies takes its server with it).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Common_Linux/CAtomicFile.h"
#include "tools/devserver/CDevConnection.h"
#include "tools/devserver/CDevServerConfig.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CRelayConnection.h"
#include "tools/devserver/CTcpService.h"

namespace {

struct Options {
    std::string ConfigFile;
    int Port = -1;  // -1: as configured
    int RelayPort = -1;
    bool ExitOnEof = false;
    bool Verbose = false;
};

int Usage() {
    std::fprintf(
        stderr,
        "usage: zelvane-devserver --config FILE [--port N] [--relay-port N] [--exit-on-eof] "
        "[--verbose]\n");
    return 2;
}

bool ParsePort(const char* Text, int& Port) {
    char* end = nullptr;
    const long value = std::strtol(Text, &end, 10);
    if (*Text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
    Port = static_cast<int>(value);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& Parsed) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--config" && hasValue) {
            Parsed.ConfigFile = argv[++i];
        } else if (option == "--port" && hasValue) {
            if (!ParsePort(argv[++i], Parsed.Port)) return false;
        } else if (option == "--relay-port" && hasValue) {
            if (!ParsePort(argv[++i], Parsed.RelayPort)) return false;
        } else if (option == "--exit-on-eof") {
            Parsed.ExitOnEof = true;
        } else if (option == "--verbose") {
            Parsed.Verbose = true;
        } else {
            return false;
        }
    }
    return !Parsed.ConfigFile.empty();
}

// stdin ending counts as SIGTERM.
void WatchStdin() {
    std::thread([] {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();
}

int Serve(CDevServerState& State) {
    const CDevServerConfig& settings = State.Settings();
    const auto connections = static_cast<std::size_t>(settings.MaxConnections);
    CTcpService server(
        [&State](int descriptor, const std::atomic<bool>& stopping) {
            CDevConnection::Run(descriptor, stopping, State);
        },
        connections);
    if (!server.Start(settings.ListenAddress, settings.ListenPort)) {
        std::fprintf(stderr, "zelvane-devserver: cannot listen on %s:%d\n",
                     settings.ListenAddress.ToUtf8().c_str(), settings.ListenPort);
        return 1;
    }
    std::printf("listening %s:%d\n", settings.ListenAddress.ToUtf8().c_str(), server.Port());
    const int serverPort = server.Port();
    CTcpService relay(
        [&State, serverPort](int descriptor, const std::atomic<bool>& stopping) {
            CRelayConnection::Run(descriptor, stopping, State, serverPort);
        },
        connections);
    if (!settings.RelayIdentifier.IsEmpty()) {
        if (!relay.Start(settings.ListenAddress, settings.RelayPort)) {
            std::fprintf(stderr, "zelvane-devserver: cannot listen on relay port %d\n",
                         settings.RelayPort);
            return 1;
        }
        std::printf("relay %s:%d\n", settings.ListenAddress.ToUtf8().c_str(), relay.Port());
    }
    std::fflush(stdout);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    int received = 0;
    sigwait(&stop, &received);
    relay.Stop();
    server.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Names are hashed in their UTF-8 form on both sides: without a UTF-8
    // locale every non-ASCII name would hash differently from the client's.
    if (!std::setlocale(LC_ALL, "en_US.UTF-8") && !std::setlocale(LC_ALL, "C.UTF-8"))
        std::fprintf(stderr, "zelvane-devserver: no UTF-8 locale; non-ASCII names will differ\n");
    Options options;
    if (!ParseOptions(argc, argv, options)) return Usage();

    // Every thread started from here on leaves these signals to sigwait.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    CDevServerConfig settings;
    CString error;
    if (!settings.LoadFile(CString::FromUtf8(options.ConfigFile), error)) {
        std::fprintf(stderr, "zelvane-devserver: %s\n", error.ToUtf8().c_str());
        return 2;
    }
    if (options.Port >= 0) settings.ListenPort = options.Port;
    if (options.RelayPort >= 0) settings.RelayPort = options.RelayPort;
    settings.Verbose = options.Verbose;
    if (options.ExitOnEof) WatchStdin();
    CAtomicFile::RemoveLeftovers(settings.StateFolder.ToUtf8());  // of a server killed mid-scan
    CDevServerState state(settings);
    return Serve(state);
}
