// The collision detector of Stevens and Shumow's counter-cryptanalysis (USENIX Security 2017):
// whether a block is the near-collision block of a SHA-1 collision attack along one of the
// disturbance vectors of Sha1DisturbanceVectors.h. Its first stage, the filter (Sha1Filter.h),
// lets through only the blocks that meet the unavoidable conditions of some vector; the second
// checks those. Private to the digest code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Sha1Compress.h"
#include "Sha1Filter.h"

/// Compresses the 64-byte block at `block` into `state` with the portable steps, and tells
/// whether it is the near-collision block of an attack along one of the disturbance vectors of
/// `vectors` (a filter's mask): whether the block with that vector's message difference, run from
/// this block's working state at the vector's recompression step back to its own chaining value
/// and forward to the end, comes to the same output chaining value. Reads the block only.
bool Sha1CompressChecked(uint32_t* state, const unsigned char* block, uint32_t vectors);

/// Compresses `count` whole 64-byte blocks into `state`, as `backend.compress` does, checking
/// each: `filter` first, then the blocks it lets through compressed by Sha1CompressChecked from
/// their own chaining values, the backend compressing those between. Returns whether one of the
/// blocks is a near-collision block. Reads the blocks only.
bool Sha1CompressDetecting(const Sha1Backend& backend, const Sha1Filter& filter, uint32_t* state,
                           uint32_t* workspace, const unsigned char* blocks, size_t count);
