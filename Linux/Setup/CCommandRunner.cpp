/*
 * Runs other programs as child processes and waits until each has ended, through the shell or, for
 * a program with one argument, by spawning it directly.
 */
#include "Linux/Setup/CCommandRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

void CCommandRunner::Run(const char* CommandLine) {
    std::fflush(stdout);  // our lines before the command's
    const int ignored = std::system(CommandLine);
    (void)ignored;
}

std::string CCommandRunner::Read(const char* CommandLine) {
    std::fflush(stdout);
    std::FILE* pipe = ::popen(CommandLine, "r");
    if (!pipe) return {};
    std::string output;
    char piece[4096];
    std::size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) output.append(piece, got);
    ::pclose(pipe);
    return output;
}

void CCommandRunner::Start(const char* Program, const std::string& Argument) {
    std::fflush(stdout);
    // argv takes pointers to non-const characters, so both texts are copied into strings that
    // outlive the call.
    std::string program = Program;
    std::string argument = Argument;
    char* argv[] = {&program[0], &argument[0], nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, Program, nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // A signal can interrupt the wait with EINTR; without the repeat, Start would return while the
    // program still runs.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}
