// The one way vusksetup runs other programs. Shell command lines are fixed
// texts of the program (never built from arguments, files or answers), run
// through the system shell; Start runs one program directly, without a
// shell, so that an argument taken from a file is only ever that program's
// argument. Results are not examined. Tests derive from it to record the
// command lines instead of running them.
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
    // Starts Program (found along PATH) with Argument as its only argument,
    // not through a shell, and waits for it.
    virtual void Start(const char* Program, const std::string& Argument);
};
