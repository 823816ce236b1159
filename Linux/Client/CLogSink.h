// Where finished log lines go: the system log under the identity given to
// Open, optionally also standard error (--once, a terminal, --log-stderr),
// and, for tests, a capture function that sees every line the system log
// would get. Every line is written with its control characters escaped
// (CEscapedText): one call, one line.
//
// When the system log cannot be reached at Open, the client says so once on
// standard error and copies every line there; nothing goes to the console.
//
// Where standard error is a terminal somebody watches, the sink may also
// keep one status line below the log lines (EnableStatus, ShowStatus): a
// log line written meanwhile goes above it. The status line never reaches
// the system log, a capture or anything but that terminal.
#pragma once

#include <functional>
#include <mutex>
#include <string>

class CLogSink {
public:
    using Capture = std::function<void(const std::string& line)>;
    static constexpr const char* SystemLogSocket = "/dev/log";

    // openlog(identity, LOG_PID | LOG_NDELAY, LOG_USER), after a look at
    // whether SocketPath (the system log's socket) takes a connection.
    // False when it does not: then standard error gets every line.
    static bool Open(const char* identity, const char* SocketPath = SystemLogSocket);
    // syslog(LOG_INFO, "%s", escaped line), plus the copies asked for.
    static void Write(const std::string& line);
    static void SetAlsoStderr(bool on);
    // A capture replaces the system log (tests); an empty one restores it.
    static void SetCapture(Capture capture);
    // Whether a datagram socket at Path takes a connection; the reason
    // (strerror) when it does not.
    static bool Reachable(const char* Path, std::string& Reason);

    // Status lines are shown on standard error from now on (the caller
    // knows it is a terminal), or no longer.
    static void EnableStatus(bool On);
    static bool StatusEnabled();
    // Replaces the status line by Text (escaped like a log line, cut to the
    // terminal's width); nothing when status lines are not enabled.
    static void ShowStatus(const std::string& Text);
    // Removes the status line from the terminal.
    static void ClearStatus();

private:
    static void DrawStatus();
    static void EraseStatus();

    static std::mutex Lock;
    static Capture CaptureLine;
    static bool AlsoStderr;
    static bool StatusOn;
    static std::string Status;  // shown now; empty: none
};
