// The status line of a synchronisation for somebody watching it
// (vuskclient --once with standard error on a terminal): the project, the
// steps settled of those planned, the bytes moved and the rate, kept up to
// date on one line below the log lines (CLogSink::ShowStatus) and cleared
// when the synchronisation ends. Nothing of it enters the log, and nothing
// is written where no status line is shown (Shown false).
//
// Fed by the synchronisation on the project's worker thread; the sink does
// the locking.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "Common/Client/CSyncProgress.h"

class CProgressLine : public CSyncProgress {
public:
    explicit CProgressLine(std::string Project);
    ~CProgressLine() override;  // clears the line it showed
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // Whether the client shows a status line at all.
    static bool Shown();

    void Planned(std::size_t Steps) override;
    void Settled() override;
    void Moved(long long Bytes) override;

    // "<project>: <done> of <planned> files, <bytes>, <rate>/s", e.g.
    // "Docs: 12 of 250 files, 48.0 KiB, 96.0 KiB/s".
    static std::string Text(const std::string& Project, std::size_t Done, std::size_t Planned,
                            long long Bytes, double Seconds);
    // 512 B, 1.5 KiB, 3.0 MiB, 2.1 GiB.
    static std::string Size(double Bytes);

private:
    using Clock = std::chrono::steady_clock;
    void Draw(bool Now);

    std::string Project;
    std::size_t Steps = 0;
    std::size_t Done = 0;
    long long Bytes = 0;
    Clock::time_point Start;
    Clock::time_point LastDrawn;
    bool Drawn = false;
};
