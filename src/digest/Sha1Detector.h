// The collision detector of Stevens and Shumow's counter-cryptanalysis (USENIX Security 2017):
// whether a block is the near-collision block of a SHA-1 collision attack along one of the
// disturbance vectors of Sha1DisturbanceVectors.h. Its filter lets through only the blocks that
// meet the unavoidable conditions of some vector, the suspects; their check recompresses each
// along those vectors. Both run on a backend of Sha1DetectorBackend.h. Private to the digest
// code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Sha1Compress.h"

struct Sha1DetectorBackend;

/// A block that the filter let through, with its chaining values and mask.
struct Sha1Suspect {
    const unsigned char* block;
    uint32_t input[5];
    uint32_t output[5];
    uint32_t vectors;  ///< the filter's mask
};

/// Whether one of the suspects is the near-collision block of an attack along one of the
/// vectors of its mask: whether the block with that vector's message difference, run from the
/// block's working state at the vector's recompression step back to its own chaining value and
/// forward to the end, comes to the same output chaining value. Suspects and vectors of one
/// recompression step go to `detector`'s check as many at once as it has lanes, one or two
/// left over to the portable one. Reads the blocks only.
bool Sha1CheckSuspects(const Sha1DetectorBackend& detector, const Sha1Suspect* suspects,
                       size_t count);

/// Whether one of `count` blocks at `blocks`, each of whose chaining values before and after
/// it are chains[k][0] and chains[k][1], is a near-collision block: `detector`'s filter, then
/// Sha1CheckSuspects for the blocks it lets through. Reads the blocks only.
bool Sha1CheckBlocks(const Sha1DetectorBackend& detector, const unsigned char* blocks,
                     const uint32_t (*chains)[2][5], size_t count);

/// As Sha1CheckBlocks, for consecutive blocks of one message: chains[k] is block k's input
/// chaining value and chains[k + 1] its output (count + 1 of them).
bool Sha1CheckChained(const Sha1DetectorBackend& detector, const unsigned char* blocks,
                      const uint32_t (*chains)[5], size_t count);

/// Compresses `count` whole 64-byte blocks into `state`, as `backend.compress` does, checking
/// each: `detector`'s filter first, then Sha1CheckSuspects for the blocks it lets through.
/// Returns whether one of the blocks is a near-collision block. Reads the blocks only.
bool Sha1CompressDetecting(const Sha1Backend& backend, const Sha1DetectorBackend& detector,
                           uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                           size_t count);
