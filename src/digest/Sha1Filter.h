// The collision detector's first stage: which disturbance vectors a block could be an attack
// along, from its message alone (the unavoidable bit conditions of Sha1UbcConditions.h), and the
// table of its backends that the dispatch picks from. Private to the digest code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Sha1Compress.h"

/// Writes for each of `count` whole 64-byte blocks at `blocks` its mask: bit d set when the block
/// meets every unavoidable condition of disturbance vector d. Reads the blocks only. The
/// condition depends on each block alone, so the vector backends check several blocks at once.
using Sha1FilterFn = void (*)(const unsigned char* blocks, size_t count, uint32_t* masks);

/// One condition at a time for each block, ending at the first condition that leaves its mask
/// empty; runs everywhere.
void Sha1FilterPortable(const unsigned char* blocks, size_t count, uint32_t* masks);
#if DIGLIST_SHA1_X86
/// Sixteen blocks at once, one a lane of a 512-bit register; needs AVX-512F and AVX-512BW (with
/// the OS saving their state).
void Sha1FilterAvx512(const unsigned char* blocks, size_t count, uint32_t* masks);
/// Eight blocks at once in 256-bit registers; needs AVX2 (with the OS saving its state).
void Sha1FilterAvx2(const unsigned char* blocks, size_t count, uint32_t* masks);
#endif
#if DIGLIST_SHA1_ARMV8
/// Four blocks at once in 128-bit registers, which every 64-bit ARM CPU has.
void Sha1FilterNeon(const unsigned char* blocks, size_t count, uint32_t* masks);
#endif

/// One filter backend: its name, its function and the CPU features it needs (Sha1Feature bits).
struct Sha1Filter {
    const char* name;
    Sha1FilterFn filter;
    unsigned needs;
};

/// The filters built into this program, best first; the last is the portable one.
const Sha1Filter* Sha1Filters(size_t* count);
/// Whether this CPU (and its operating system) can run the filter.
bool Sha1FilterUsable(const Sha1Filter& filter);
/// The first usable filter of the table, chosen once per process.
const Sha1Filter& Sha1ChosenFilter();
