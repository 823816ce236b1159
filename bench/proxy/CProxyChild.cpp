/*
 * Starts delay_proxy with a pipe as its standard output and reads from it which port stands in for
 * each target port. The constructor fills the map that Port looks up, and the destructor ends the
 * process. A failed step leaves the map short or empty, which callers see as -1.
 */
#include "bench/proxy/CProxyChild.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

CProxyChild::CProxyChild(const std::vector<int>& TargetPorts, double DelayMs, double Mbit) {
    const std::string binary =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "delay_proxy").string();
    std::vector<std::string> args = {binary, "--delay-ms", std::to_string(DelayMs), "--mbit",
                                     std::to_string(Mbit)};
    for (int port : TargetPorts) args.push_back(std::to_string(port));
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and outlive
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end had to be closed first: left open, fgets would wait forever on a
    // proxy that failed to start or exited.
    FILE* lines = ::fdopen(out[0], "r");
    if (lines == nullptr) {
        ::close(out[0]);
        return;
    }
    for (std::size_t i = 0; i < TargetPorts.size(); ++i) {
        // Line by line: a scanf format that skips white space would wait
        // for the proxy's next line, which never comes.
        char line[64];
        int listening = 0;
        int target = 0;
        if (std::fgets(line, sizeof line, lines) == nullptr ||
            std::sscanf(line, "proxy %d -> %d", &listening, &target) != 2)
            break;
        // The line "proxy 40001 -> 5000" stores Ports[5000] = 40001.
        Ports[target] = listening;
    }
    std::fclose(lines);
}

CProxyChild::~CProxyChild() {
    // kill with a pid of -1 would signal every process this user may signal.
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    int status = 0;
    ::waitpid(Pid, &status, 0);
}

int CProxyChild::Port(int TargetPort) const {
    const auto found = Ports.find(TargetPort);
    return found == Ports.end() ? -1 : found->second;
}
