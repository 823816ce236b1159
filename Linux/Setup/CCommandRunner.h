// The one way vusksetup runs shell commands. Every command line handed in
// is a fixed text of the program (never built from arguments, files or
// answers), run through the system shell; its result is not examined.
// Tests derive from it to record the command lines instead of running them.
#pragma once

#include <string>

class CCommandRunner {
public:
    virtual ~CCommandRunner() = default;

    // Runs the command line through the shell and waits for it.
    virtual void Run(const char* CommandLine);
    // Runs the command line through the shell and returns its standard
    // output, read through a pipe (nothing is written to disc); empty when
    // it could not be started.
    virtual std::string Read(const char* CommandLine);
};
