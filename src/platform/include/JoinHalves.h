// The 64-bit value of two 32-bit halves, as Win32 hands out sizes, offsets
// and file times. Header-only: the Linux layer joins halves the same way.
#pragma once

#include <cstdint>

/// The 64-bit value whose high and low 32 bits these are.
constexpr uint64_t JoinHalves(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}
