/*
 * Converts a Windows FILETIME to whole seconds of Unix time.
 */
#pragma once
#include <windows.h>

#include <ctime>

namespace quorvel {

// FILETIME counts 100 ns steps since 1601-01-01.
inline std::time_t toUnixTime(const FILETIME& ft) {
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr unsigned long long kEpochDifference = 116444736000000000ULL;
    // Times before 1970 come out as 0. Otherwise, 25,000,000 ticks past the epoch give 2 seconds,
    // with the remainder dropped.
    if (ticks < kEpochDifference) return 0;
    return static_cast<std::time_t>((ticks - kEpochDifference) / 10000000ULL);
}

}  // namespace quorvel
