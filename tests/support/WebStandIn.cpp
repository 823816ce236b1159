/*
 * Runs a Python web server as a child process and steers it over a socket pair that serves as the
 * child's standard input and output. The constructor starts the child and waits for the line
 * naming its port. After that each control method sends one JSON line through Command and reads
 * one line back, so commands and answers must stay in step. UseForWebFetch points CGetWebpage's
 * process-wide settings at the server, and Stop restores them before ending the child.
 */
#include "support/WebStandIn.h"

#include "Common_Linux/CGetWebpage.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

const std::string ToolFolder = std::string(ZELVANE_SOURCE_DIR) + "/tools/webstandin/";
constexpr std::chrono::seconds StartTimeout{20};
constexpr std::chrono::seconds ControlTimeout{10};

// A controlFd of -1 leaves the child with the parent's standard input and output. The caller gets
// the process id and has to wait for it.
pid_t Spawn(const std::vector<std::string>& args, int controlFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (controlFd >= 0) {
        // The pair is created close-on-exec, but the copies made by dup2 are not, so the child
        // keeps exactly these two ends of the channel.
        posix_spawn_file_actions_adddup2(&actions, controlFd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, controlFd, STDOUT_FILENO);
    }
    // The pointers refer to the strings in args, which outlive the call; the list must end with a
    // null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// One set of certificates per test program, removed when it ends.
struct TestCertificates {
    TempDir Folder;
    TestCertificates() {
        const pid_t pid = Spawn({"python3", "-I", "-S", ToolFolder + "testcerts.py", Folder.Path()}, -1);
        // If this throws, Folder is already constructed and is therefore removed again.
        if (WaitOrKill(pid, std::chrono::seconds(30)) != 0)
            throw std::runtime_error("cannot create the test certificates");
    }
    std::string File(const std::string& name) const { return Folder.Path() + "/" + name; }
};

const TestCertificates& Certificates() {
    static const TestCertificates certificates;
    return certificates;
}

}  // namespace

WebStandIn::WebStandIn(Certificate certificate) {
    const std::string name = certificate == Certificate::Loopback ? "server" : "wronghost";
    const auto& certs = Certificates();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    try {
        Child = Spawn({"python3", "-I", "-S", ToolFolder + "webstandin.py", "--cert", certs.File(name + ".crt"), "--key",
                       certs.File(name + ".key"), "--exchange", Exchange.Path()},
                      fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The child's end is closed in this process by now; if it stayed open, reading would not see
    // end of input when the child exits.
    ControlFd = fds[0];
    Control = LineReader(ControlFd);
    try {
        const std::string first = ReadLine(StartTimeout);
        // The first line must look like "PORT 40123", which sets ServerPort to 40123. Anything
        // else counts as a failed start and is quoted in the error.
        if (std::sscanf(first.c_str(), "PORT %d", &ServerPort) != 1 || ServerPort <= 0)
            throw std::runtime_error("web stand-in did not start: " + first);
    } catch (...) {
        Stop();  // a constructor that throws gets no destructor
        throw;
    }
}

WebStandIn::~WebStandIn() { Stop(); }

// May run more than once: each part resets its own marker (Applied, ControlFd, Child), so a second
// call finds nothing to do. The channel is closed before the wait, because that is what tells the
// child to exit.
void WebStandIn::Stop() {
    if (Applied) {
        CGetWebpage::SetServiceBase(SavedBase);
        CGetWebpage::SetCaFile(SavedCaFile);
        Applied = false;
    }
    if (ControlFd >= 0) ::close(ControlFd);  // the stand-in exits on end of input
    ControlFd = -1;
    if (Child > 0) WaitOrKill(Child, std::chrono::seconds(5));
    Child = -1;
}

std::string WebStandIn::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(ServerPort); }

std::string WebStandIn::CaFile() { return Certificates().File("ca.crt"); }

void WebStandIn::SetAnswer(const std::string& path, const std::string& body, int status,
                           std::chrono::milliseconds delay) {
    Answer(path, body, status, delay, false);
}

void WebStandIn::SetRawAnswer(const std::string& path, const std::string& raw, int status,
                              std::chrono::milliseconds delay) {
    Answer(path, raw, status, delay, true);
}

void WebStandIn::Answer(const std::string& path, const std::string& body, int status,
                        std::chrono::milliseconds delay, bool raw) {
    std::ostringstream line;
    // The delay is sent in seconds, so 1500 ms goes out as 1.5.
    line << R"({"cmd": "answer", "path": )" << Json(path) << R"(, "body": )" << Json(body)
         << R"(, "status": )" << status << R"(, "delay": )" << delay.count() / 1000.0
         << R"(, "raw": )" << (raw ? "true" : "false") << "}";
    Command(line.str());
}

void WebStandIn::Forget(const std::string& path) { Command(R"({"cmd": "forget", "path": )" + Json(path) + "}"); }

std::vector<std::string> WebStandIn::Requests() {
    // Request targets never hold white space, so the stand-in lists them
    // separated by blanks after the word TARGETS.
    std::istringstream in(Command(R"({"cmd": "targets"})"));
    std::string word;
    // For the answer "TARGETS /a /b" the first word is read and dropped, and the result is "/a"
    // and "/b".
    std::vector<std::string> targets;
    in >> word;
    while (in >> word) targets.push_back(word);
    return targets;
}

void WebStandIn::ClearRequests() { Command(R"({"cmd": "clear-requests"})"); }

void WebStandIn::RefuseUploads(bool On) {
    Command(std::string(R"({"cmd": "refuse-uploads", "on": )") + (On ? "true" : "false") + "}");
}

void WebStandIn::UseForWebFetch() {
    if (!Applied) {
        SavedBase = CGetWebpage::ServiceBase();
        SavedCaFile = CGetWebpage::CaFile();
        Applied = true;
    }
    CGetWebpage::SetServiceBase(BaseUrl());
    CGetWebpage::SetCaFile(CaFile());
}

std::string WebStandIn::Command(const std::string& jsonLine) {
    const std::string line = jsonLine + "\n";
    // MSG_NOSIGNAL turns a closed channel into an error return instead of a SIGPIPE that would end
    // the test program. A partial send is treated as failure too.
    if (::send(ControlFd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("web stand-in is gone");
    std::string answer = ReadLine(ControlTimeout);
    if (answer.rfind("ERROR", 0) == 0) throw std::runtime_error("web stand-in: " + answer);
    return answer;
}

std::string WebStandIn::ReadLine(std::chrono::milliseconds timeout) {
    const std::optional<std::string> line = Control.Read(timeout);
    if (!line) throw std::runtime_error("web stand-in does not answer or closed its control channel");
    return *line;
}

std::string WebStandIn::Json(const std::string& text) {
    std::string out = "\"";
    // As unsigned char such bytes stay within 0 to 255, so the escape is always six characters and
    // fits the buffer with its terminator.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
