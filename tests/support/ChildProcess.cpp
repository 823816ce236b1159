#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string TempName(const char* what) {
    std::string pattern = std::string("/tmp/zelvane-child-") + what + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
}

}  // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args,
                           std::vector<std::string> env, std::string workDir)
    : Program(std::move(program)), Args(std::move(args)), Env(std::move(env)),
      WorkDir(std::move(workDir)), OutPath(TempName("out")), ErrPath(TempName("err")) {}

ChildProcess::~ChildProcess() {
    if (Child > 0 && !Reaped) {
        ::kill(Child, SIGKILL);
        ::waitpid(Child, nullptr, 0);
    }
    ::unlink(OutPath.c_str());
    ::unlink(ErrPath.c_str());
}

bool ChildProcess::Start() {
    Child = ::fork();
    if (Child < 0) return false;
    if (Child > 0) return true;
    // In the child: only async-signal-safe work from here on would be ideal;
    // the test process is single-purpose, so plain calls are acceptable.
    if (!WorkDir.empty() && ::chdir(WorkDir.c_str()) != 0) ::_exit(126);
    const int out = ::open(OutPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = ::open(ErrPath.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    for (const auto& e : Env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(Program.c_str(), argv.data());
    ::_exit(127);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(Child, &status, WNOHANG);
        if (r == Child) {
            Reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Signal(int sig) const {
    if (Child > 0 && !Reaped) ::kill(Child, sig);
}

std::string ChildProcess::Stdout() const { return ReadWhole(OutPath); }
std::string ChildProcess::Stderr() const { return ReadWhole(ErrPath); }

std::string ChildProcess::Built(const std::string& relative) {
    return std::string(ZELVANE_BINARY_DIR) + "/" + relative;
}
