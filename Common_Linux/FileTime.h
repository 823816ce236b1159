// The file time shared by scan results, the packet protocol and the file
// operations: 100-nanosecond intervals since 1 January 1601, 00:00 UTC, held
// in two unsigned 32-bit halves. Every time the programs produce is a whole
// number of seconds.
#pragma once

#include <cstdint>

struct _FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

// Conversions between file times, their 64-bit tick count and Unix seconds.
namespace FileTimes {

inline constexpr std::uint64_t TicksPerSecond = 10000000ULL;
// 1 January 1970 counted from 1 January 1601.
inline constexpr std::uint64_t UnixEpoch = 116444736000000000ULL;

inline constexpr std::uint64_t ToTicks(const _FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline constexpr _FILETIME FromTicks(std::uint64_t ticks) {
    _FILETIME time;
    time.dwLowDateTime = static_cast<std::uint32_t>(ticks & 0xFFFFFFFFULL);
    time.dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
    return time;
}

// Whole Unix seconds to a file time; times before 1970 count backwards.
inline constexpr _FILETIME FromUnixSeconds(std::int64_t seconds) {
    return FromTicks(UnixEpoch + static_cast<std::uint64_t>(seconds) * TicksPerSecond);
}

// A file time to whole Unix seconds, sub-second parts dropped. Times before
// 1970 give negative seconds (rounded towards 1970) rather than wrapping.
inline constexpr std::int64_t ToUnixSeconds(const _FILETIME& time) {
    const std::uint64_t ticks = ToTicks(time);
    if (ticks >= UnixEpoch) {
        return static_cast<std::int64_t>((ticks - UnixEpoch) / TicksPerSecond);
    }
    return -static_cast<std::int64_t>((UnixEpoch - ticks) / TicksPerSecond);
}

}  // namespace FileTimes
