/*
 * Builds and recognises the numbered names of conflict copies. The constructor fixes the text
 * before and after the number; Name joins the two parts and Names matches against them, so both
 * agree on the form. Numbers marked through Take are the ones FreeFrom steps over.
 */
#include "Common/Client/CConflictName.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Common_Linux/FileTime.h"

CConflictName::CConflictName(const std::string& Filename, std::uint64_t Ticks) : Time(Ticks) {
    const std::size_t dot = Filename.rfind('.');
    // Only the last dot counts: "a.tar.gz" is cut into "a.tar" and ".gz".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::size_t cut = hasExtension ? dot : Filename.size();
    Head = Filename.substr(0, cut) + " (conflict " + Stamp(Ticks);
    Tail = ")" + Filename.substr(cut);
}

std::string CConflictName::Stamp(std::uint64_t Ticks) {
    const auto seconds = static_cast<std::time_t>(FileTimes::ToUnixSeconds(FileTimes::FromTicks(Ticks)));
    std::tm utc {};
    if (::gmtime_r(&seconds, &utc) == nullptr) return "0000-00-00 000000";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d%02d%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string CConflictName::Name(unsigned Number) const {
    if (Number <= 1) return Head + Tail;
    return Head + " " + std::to_string(Number) + Tail;
}

bool CConflictName::Names(const std::string& Candidate, unsigned& Number) const {
    // The size test comes first, so head and tail cannot overlap within a short candidate.
    if (Candidate.size() < Head.size() + Tail.size() || Candidate.compare(0, Head.size(), Head) != 0 ||
        Candidate.compare(Candidate.size() - Tail.size(), Tail.size(), Tail) != 0)
        return false;
    const std::string middle =
        Candidate.substr(Head.size(), Candidate.size() - Head.size() - Tail.size());
    if (middle.empty()) {
        Number = 1;
        return true;
    }
    // " <n>" with n from 2, written without leading zeros.
    if (middle.size() < 2 || middle.size() > 10 || middle[0] != ' ' || middle[1] == '0') return false;
    unsigned value = 0;
    // At most nine digits get here, so value stays below 1000000000 and cannot overflow.
    for (std::size_t i = 1; i < middle.size(); ++i) {
        if (middle[i] < '0' || middle[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(middle[i] - '0');
    }
    // " 1" is refused because number 1 is written without a number.
    if (value < 2) return false;
    Number = value;
    return true;
}

void CConflictName::Take(unsigned Number) {
    if (!Taken(Number)) TakenNumbers.push_back(Number);
}

bool CConflictName::Taken(unsigned Number) const {
    return std::find(TakenNumbers.begin(), TakenNumbers.end(), Number) != TakenNumbers.end();
}

unsigned CConflictName::FreeFrom(unsigned First) const {
    // Raises 0 to 1, the lowest number. With 1, 2 and 4 taken, a search from 1 gives 3.
    unsigned number = std::max(First, 1u);
    while (Taken(number)) ++number;
    return number;
}
