/*
 * Keeps running counts of settled steps and moved bytes and turns them into one status text.
 * Planned, Settled and Moved update the counts and call Draw, which skips unforced redraws that
 * come too soon and passes the text to CLogSink.
 */
#include "Linux/Client/CProgressLine.h"

#include <cstdio>
#include <utility>

#include "Linux/Client/CLogSink.h"

namespace {

// Often enough to look alive, rarely enough to cost nothing.
constexpr auto RedrawPeriod = std::chrono::milliseconds(200);

}  // namespace

// LastDrawn copies Start, so Start must stay declared before it; an unforced draw in the first 200
// ms is skipped.
CProgressLine::CProgressLine(std::string Project)
    : Project(std::move(Project)), Start(Clock::now()), LastDrawn(Start) {}

CProgressLine::~CProgressLine() {
    if (Drawn) CLogSink::ClearStatus();
}

bool CProgressLine::Shown() { return CLogSink::StatusEnabled(); }

void CProgressLine::Planned(std::size_t Planned) {
    Steps = Planned;
    // Bytes and Start carry on across plans, so the rate stays an average since construction.
    Done = 0;
    Draw(true);
}

void CProgressLine::Settled() {
    ++Done;
    // The last step forces a redraw, otherwise the throttle could leave the line one short.
    Draw(Done == Steps);
}

void CProgressLine::Moved(long long Moved) {
    if (Moved > 0) Bytes += Moved;
    Draw(false);
}

void CProgressLine::Draw(bool Now) {
    const Clock::time_point now = Clock::now();
    if (!Now && now - LastDrawn < RedrawPeriod) return;
    LastDrawn = now;
    Drawn = true;
    const double seconds = std::chrono::duration<double>(now - Start).count();
    CLogSink::ShowStatus(Text(Project, Done, Steps, Bytes, seconds));
}

std::string CProgressLine::Size(double Bytes) {
    static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB"};
    char text[48];
    if (Bytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f B", Bytes < 0 ? 0.0 : Bytes);
        return text;
    }
    int unit = 0;
    Bytes /= 1024;
    // 3145728 bytes become 3072, then 3.0 with unit 1, MiB; the limit of 3 keeps the index inside
    // Units.
    while (Bytes >= 1024 && unit < 3) {
        Bytes /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", Bytes, Units[unit]);
    return text;
}

std::string CProgressLine::Text(const std::string& Project, std::size_t Done, std::size_t Planned,
                                long long Bytes, double Seconds) {
    const double rate = Seconds > 0 ? static_cast<double>(Bytes) / Seconds : 0.0;
    return Project + ": " + std::to_string(Done) + " of " + std::to_string(Planned) + " files, " +
           Size(static_cast<double>(Bytes)) + ", " + Size(rate) + "/s";
}
