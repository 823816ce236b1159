// What a shell command prints on its standard output (run by /bin/sh).
#pragma once

#include <cstdio>
#include <string>

inline std::string ShellOutput(const std::string& Command) {
    std::string out;
    FILE* pipe = ::popen(Command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}
