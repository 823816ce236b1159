#include "Linux/Setup/CCommandRunner.h"

#include <cstdio>
#include <cstdlib>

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
