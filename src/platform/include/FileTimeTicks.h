// FILETIME as one number: 100-ns ticks since 1601-01-01 UTC. Header-only:
// the checker and the Linux layer's time conversions count the same ticks.
#pragma once

#include <cstdint>

#include "JoinHalves.h"
#include "Platform.h"

constexpr uint64_t kTicksPerSecond = 10000000;

/// The ticks a FILETIME holds.
inline uint64_t TicksOf(const FILETIME& time) {
    return JoinHalves(time.dwHighDateTime, time.dwLowDateTime);
}
