#include "Linux/Client/CLogSink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common_Linux/CEscapedText.h"

std::mutex CLogSink::Lock;
CLogSink::Capture CLogSink::CaptureLine;
bool CLogSink::AlsoStderr = false;

bool CLogSink::Open(const char* identity, const char* SocketPath) {
    // Without LOG_CONS: lines the system log refuses must not go to a
    // console that nobody reads; standard error takes them instead.
    openlog(identity, LOG_PID | LOG_NDELAY, LOG_USER);
    std::string reason;
    if (Reachable(SocketPath, reason)) return true;
    std::fprintf(stderr, "%s: the system log cannot be reached (%s: %s); log lines go to standard error\n",
                 identity, SocketPath, reason.c_str());
    SetAlsoStderr(true);
    return false;
}

bool CLogSink::Reachable(const char* Path, std::string& Reason) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(Path) >= sizeof address.sun_path) {
        Reason = std::strerror(ENAMETOOLONG);
        return false;
    }
    std::strcpy(address.sun_path, Path);
    // Datagram first, as syslog(3) does; a stream socket answers EPROTOTYPE.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Reason = std::strerror(errno);
            return false;
        }
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const int error = errno;
        ::close(fd);
        if (connected) {
            Reason.clear();
            return true;
        }
        Reason = std::strerror(error);
        if (error != EPROTOTYPE) return false;
    }
    return false;
}

void CLogSink::Write(const std::string& line) {
    // Lines carry text from outside (server answers, file names): escaped
    // here, once, so that none can split a line or command a terminal.
    const std::string safe = CEscapedText::Escape(line);
    std::lock_guard<std::mutex> guard(Lock);
    if (CaptureLine)
        CaptureLine(safe);
    else
        syslog(LOG_INFO, "%s", safe.c_str());
    if (AlsoStderr) std::fprintf(stderr, "%s\n", safe.c_str());
}

void CLogSink::SetAlsoStderr(bool on) {
    std::lock_guard<std::mutex> guard(Lock);
    AlsoStderr = on;
}

void CLogSink::SetCapture(Capture capture) {
    std::lock_guard<std::mutex> guard(Lock);
    CaptureLine = std::move(capture);
}
