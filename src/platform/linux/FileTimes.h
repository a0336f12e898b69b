// FILETIME arithmetic shared by the opens and the time conversions (the
// ticks themselves are FileTimeTicks.h's).
#pragma once

#include <cstdint>
#include <ctime>

#include "FileTimeTicks.h"
#include "Win32Api.h"

namespace platform {

/// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01, where
/// POSIX times count from, both UTC.
constexpr int64_t kUnixEpochSeconds = 11644473600;
/// The same in FILETIME's 100-ns ticks: 1970-01-01 as a FILETIME.
constexpr uint64_t kUnixEpochTicks = static_cast<uint64_t>(kUnixEpochSeconds) * kTicksPerSecond;

/// A POSIX time as FILETIME ticks (100 ns since 1601-01-01 UTC), the
/// sub-second part kept to 100 ns. Times before 1601 give 0 and times past
/// the last tick give 0xFFFFFFFFFFFFFFFF; nothing overflows.
uint64_t TicksFromTimespec(const timespec& time);

inline FILETIME FileTimeOf(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

}  // namespace platform
