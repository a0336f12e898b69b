// The collision detector's backends, one an instruction set, and the table the dispatch picks
// one from. Each does the detector's two vector stages: the filter, which tells from a block's
// message alone which disturbance vectors it could be an attack along (the unavoidable bit
// conditions of Sha1UbcConditions.h), and the check of the blocks it lets through along those
// vectors (Sha1TwinLanes.h). Private to the digest code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Sha1Compress.h"
#include "Sha1Detector.h"

/// Writes for each of `count` whole 64-byte blocks at `blocks` its mask: bit d set when the block
/// meets every unavoidable condition of disturbance vector d. Reads the blocks only. A block's
/// mask depends on that block alone, so the vector backends filter several blocks at once.
using Sha1FilterFn = void (*)(const unsigned char* blocks, size_t count, uint32_t* masks);

/// Whether one of `count` suspects is the near-collision block of an attack along the
/// disturbance vector at the same place of `vectors`; the check of Sha1CheckSuspects, as many
/// suspects at once as the backend has lanes. The vectors share their recompression step.
using Sha1CheckFn = bool (*)(const Sha1Suspect* const* suspects, const uint8_t* vectors,
                             size_t count);

/// One condition at a time for each block, ending soon after its mask is empty, and one suspect
/// at a time; runs everywhere.
void Sha1FilterPortable(const unsigned char* blocks, size_t count, uint32_t* masks);
bool Sha1CheckPortable(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count);
#if DIGLIST_SHA1_X86
/// Sixteen blocks or suspects at once, one a lane of a 512-bit register; needs AVX-512F and
/// AVX-512BW (with the OS saving their state).
void Sha1FilterAvx512(const unsigned char* blocks, size_t count, uint32_t* masks);
bool Sha1CheckAvx512(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count);
/// Eight at once in 256-bit registers; needs AVX2 (with the OS saving its state).
void Sha1FilterAvx2(const unsigned char* blocks, size_t count, uint32_t* masks);
bool Sha1CheckAvx2(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count);
#endif
#if DIGLIST_SHA1_ARMV8
/// Four at once in 128-bit registers, which every 64-bit ARM CPU has.
void Sha1FilterNeon(const unsigned char* blocks, size_t count, uint32_t* masks);
bool Sha1CheckNeon(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count);
#endif

/// One backend of the detector: its name, its two stages, how many suspects its check takes
/// at once and the CPU features it needs (Sha1Feature bits).
struct Sha1DetectorBackend {
    const char* name;
    Sha1FilterFn filter;
    Sha1CheckFn check;
    size_t lanes;
    unsigned needs;
};

/// The detector's backends built into this program, best first; the last is the portable one.
const Sha1DetectorBackend* Sha1DetectorBackends(size_t* count);
/// Whether this CPU (and its operating system) can run the backend.
bool Sha1DetectorBackendUsable(const Sha1DetectorBackend& backend);
/// The first usable backend of the table, chosen once per process.
const Sha1DetectorBackend& Sha1ChosenDetectorBackend();

/// For the vector backends' filters: `filterGroup(blocks, masks)` on each group of Lanes whole
/// blocks, the last few blocks in a group of their own whose other lanes are empty.
template <size_t Lanes, typename FilterGroup>
void Sha1FilterInGroups(const unsigned char* blocks, size_t count, uint32_t* masks,
                        FilterGroup filterGroup) {
    for (; count >= Lanes; count -= Lanes, blocks += 64 * Lanes, masks += Lanes) {
        filterGroup(blocks, masks);
    }
    if (count > 0) {
        unsigned char tail[64 * Lanes] = {};
        uint32_t tailMasks[Lanes];
        std::memcpy(tail, blocks, 64 * count);
        filterGroup(tail, tailMasks);
        std::memcpy(masks, tailMasks, sizeof tailMasks[0] * count);
    }
}
