#include "Linux/Client/CLogSink.h"

#include <sys/ioctl.h>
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
bool CLogSink::StatusOn = false;
std::string CLogSink::Status;

namespace {

// Back to the start of the line, and everything up to its end erased.
constexpr const char* EraseLine = "\r\x1b[K";

// Text cut to fewer characters than the terminal has columns: a line that
// wrapped could not be redrawn in place.
std::string FitToTerminal(const std::string& Text) {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return Text;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80;
        if (starts && ++characters == size.ws_col) return Text.substr(0, i);
    }
    return Text;
}

}  // namespace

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
    if (!AlsoStderr) return;
    EraseStatus();
    std::fprintf(stderr, "%s\n", safe.c_str());
    DrawStatus();
}

void CLogSink::EnableStatus(bool On) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!On) EraseStatus();
    StatusOn = On;
}

bool CLogSink::StatusEnabled() {
    std::lock_guard<std::mutex> guard(Lock);
    return StatusOn;
}

void CLogSink::ShowStatus(const std::string& Text) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!StatusOn) return;
    Status = FitToTerminal(CEscapedText::Escape(Text));
    DrawStatus();
}

void CLogSink::ClearStatus() {
    std::lock_guard<std::mutex> guard(Lock);
    EraseStatus();
    Status.clear();
}

// Both with Lock held.
void CLogSink::DrawStatus() {
    if (StatusOn && !Status.empty()) std::fprintf(stderr, "\r%s\x1b[K", Status.c_str());
}

void CLogSink::EraseStatus() {
    if (StatusOn && !Status.empty()) std::fputs(EraseLine, stderr);
}

void CLogSink::SetAlsoStderr(bool on) {
    std::lock_guard<std::mutex> guard(Lock);
    AlsoStderr = on;
}

void CLogSink::SetCapture(Capture capture) {
    std::lock_guard<std::mutex> guard(Lock);
    CaptureLine = std::move(capture);
}
