// Where finished log lines go: the system log under the identity given to
// Open, optionally also standard error (--log-stderr), and, for tests, a
// capture function that sees every line the system log would get. Every
// line is written with its control characters escaped (CEscapedText): one
// call, one line.
#pragma once

#include <functional>
#include <mutex>
#include <string>

class CLogSink {
public:
    using Capture = std::function<void(const std::string& line)>;

    // openlog(identity, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER).
    static void Open(const char* identity);
    // syslog(LOG_INFO, "%s", escaped line), plus the copies asked for.
    static void Write(const std::string& line);
    static void SetAlsoStderr(bool on);
    // A capture replaces the system log (tests); an empty one restores it.
    static void SetCapture(Capture capture);

private:
    static std::mutex Lock;
    static Capture CaptureLine;
    static bool AlsoStderr;
};
