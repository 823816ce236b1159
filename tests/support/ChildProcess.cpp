/*
 * Runs another program for a test and collects its output. The constructor creates the output
 * files, Start forks and executes the program, and Wait polls for its end. With a terminal width
 * set, standard error goes to a pseudo-terminal instead of its file, and a reader thread drains
 * that into a buffer shared under a lock. The thread ends only once the terminal's other side is
 * closed, so Wait and the destructor reap the child before EndTerminal joins it.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkstemp replaces the X's in place and creates the file. The file must stay, because the child
// opens it without O_CREAT.
std::string TempName(const char* what) {
    std::string pattern = std::string("/tmp/zelvane-child-") + what + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
}

// This process's environment with Extra ("NAME=value") added; an entry of
// Extra replaces a variable of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& Extra) {
    // Names are compared whole up to the equals sign, so an entry for PATH does not replace PATHS.
    auto name = [](const std::string& Entry) { return Entry.substr(0, Entry.find('=')); };
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : Extra) replaced = replaced || name(x) == name(entry);
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), Extra.begin(), Extra.end());
    return merged;
}

}  // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args,
                           std::vector<std::string> env, std::string workDir)
    : Program(std::move(program)), Args(std::move(args)), Env(std::move(env)),
      WorkDir(std::move(workDir)), OutPath(TempName("out")), ErrPath(TempName("err")) {}

ChildProcess::~ChildProcess() {
    // After a failed fork Child is -1, and kill would take that as every process it may signal.
    // Once reaped, the number may belong to another process.
    if (Child > 0 && !Reaped) {
        ::kill(Child, SIGKILL);
        ::waitpid(Child, nullptr, 0);
    }
    EndTerminal();
    ::unlink(OutPath.c_str());
    ::unlink(ErrPath.c_str());
}

bool ChildProcess::Start() {
    // Everything the child needs is prepared here: the test process runs
    // threads, so between fork and exec the child may only make
    // async-signal-safe calls (no allocation, no putenv).
    const std::vector<std::string> environment = MergedEnvironment(Env);
    // These arrays only point into environment, Program and Args, which must stay unchanged until
    // the fork has copied them.
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int terminal = -1;
    if (TerminalColumns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = TerminalColumns;
        if (::openpty(&TerminalMaster, &terminal, nullptr, nullptr, &size) != 0) return false;
    }
    Child = ::fork();
    if (Child < 0) {
        if (terminal >= 0) ::close(terminal);
        EndTerminal();
        return false;
    }
    if (Child > 0) {
        // The parent has to give up its copy of the child's side; while it is open, the reader
        // never sees the end and joining it would hang.
        if (terminal >= 0) {
            ::close(terminal);
            TerminalReader = std::thread(&ChildProcess::ReadTerminal, this);
        }
        return true;
    }
    // Status 126 means the working directory could not be entered, 127 that the program could not
    // be executed. _exit keeps the child from running the test process's exit handlers or flushing
    // its copied buffers.
    if (!WorkDir.empty() && ::chdir(WorkDir.c_str()) != 0) ::_exit(126);
    const int out = ::open(OutPath.c_str(), O_WRONLY | O_TRUNC);
    // Only standard error moves to the terminal; standard output goes to its file either way.
    const int err = terminal >= 0 ? terminal : ::open(ErrPath.c_str(), O_WRONLY | O_TRUNC);
    if (TerminalMaster >= 0) ::close(TerminalMaster);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execve(Program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Returns 0 while the child runs. Running into the limit leaves the child alive, so the
        // caller can signal it or wait again.
        const pid_t r = ::waitpid(Child, &status, WNOHANG);
        if (r == Child) {
            Reaped = true;
            // Joining the reader here means Terminal() holds the complete output once Wait has
            // seen the end.
            EndTerminal();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Signal(int sig) const {
    if (Child > 0 && !Reaped) ::kill(Child, sig);
}

// Until the last holder of the terminal's other side closes it (read then
// fails with EIO).
void ChildProcess::ReadTerminal() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(TerminalMaster, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Taken only after read returns, so Terminal() is not blocked while the child is silent.
        std::lock_guard<std::mutex> guard(TerminalLock);
        TerminalBytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::EndTerminal() {
    // Join before closing, because the reader still uses the descriptor. Resetting it to -1 makes
    // a second call, from the destructor after Wait, do nothing.
    if (TerminalReader.joinable()) TerminalReader.join();
    if (TerminalMaster >= 0) ::close(TerminalMaster);
    TerminalMaster = -1;
}

std::string ChildProcess::Terminal() const {
    std::lock_guard<std::mutex> guard(TerminalLock);
    return TerminalBytes;
}

std::string ChildProcess::Stdout() const { return ReadWhole(OutPath); }
std::string ChildProcess::Stderr() const { return ReadWhole(ErrPath); }

std::string ChildProcess::Built(const std::string& relative) {
    return std::string(ZELVANE_BINARY_DIR) + "/" + relative;
}

int WaitOrKill(pid_t pid, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed child has been reaped by now, so no zombie stays behind. Death by a
            // signal of its own also gives -1.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
