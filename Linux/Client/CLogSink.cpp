#include "Linux/Client/CLogSink.h"

#include <syslog.h>

#include <cstdio>

std::mutex CLogSink::Lock;
CLogSink::Capture CLogSink::CaptureLine;
bool CLogSink::AlsoStderr = false;

void CLogSink::Open(const char* identity) {
    openlog(identity, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER);
}

void CLogSink::Write(const std::string& line) {
    std::lock_guard<std::mutex> guard(Lock);
    if (CaptureLine)
        CaptureLine(line);
    else
        syslog(LOG_INFO, "%s", line.c_str());
    if (AlsoStderr) std::fprintf(stderr, "%s\n", line.c_str());
}

void CLogSink::SetAlsoStderr(bool on) {
    std::lock_guard<std::mutex> guard(Lock);
    AlsoStderr = on;
}

void CLogSink::SetCapture(Capture capture) {
    std::lock_guard<std::mutex> guard(Lock);
    CaptureLine = std::move(capture);
}
