#include "Linux/Client/CLogSink.h"

#include <syslog.h>

#include <cstdio>

#include "Common_Linux/CEscapedText.h"

std::mutex CLogSink::Lock;
CLogSink::Capture CLogSink::CaptureLine;
bool CLogSink::AlsoStderr = false;

void CLogSink::Open(const char* identity) {
    openlog(identity, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER);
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
