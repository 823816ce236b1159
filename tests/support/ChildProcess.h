// Runs a program of this tree as a child process for a test: arguments,
// extra environment, working folder; captures standard output and error
// into files (or standard error on a pseudo-terminal, read by a thread of
// the object's own); waits with a time limit; kills it at the latest when
// the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
    ChildProcess(std::string program, std::vector<std::string> args,
                 std::vector<std::string> env = {}, std::string workDir = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start();
    // The exit status, or -1 when it did not end in time (or ended by signal).
    int Wait(std::chrono::milliseconds limit);
    void Signal(int sig) const;
    pid_t Pid() const { return Child; }
    std::string Stdout() const;
    std::string Stderr() const;
    // Before Start: standard error goes to a pseudo-terminal with Columns
    // columns instead of a file. Terminal() gives what it received, every
    // byte once the child has ended (Wait).
    void StderrOnTerminal(unsigned short Columns) { TerminalColumns = Columns; }
    std::string Terminal() const;

    // A program built into the build tree ("vuskclient", "tools/devserver/...").
    static std::string Built(const std::string& relative);

private:
    std::string Program;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    std::string WorkDir;
    std::string OutPath;
    std::string ErrPath;
    void ReadTerminal();
    void EndTerminal();

    pid_t Child = -1;
    bool Reaped = false;
    unsigned short TerminalColumns = 0;
    int TerminalMaster = -1;
    std::thread TerminalReader;
    mutable std::mutex TerminalLock;
    std::string TerminalBytes;
};

// Waits up to patience for the child pid to end, then kills and reaps it.
// The exit status, or -1 when it had to be killed or ended by a signal.
int WaitOrKill(pid_t pid, std::chrono::milliseconds patience);
