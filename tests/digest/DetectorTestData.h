// What the collision detector's tests feed it besides the public files: pseudo-random bytes
// in any amount, the reference's masks of many random blocks, and a message's padded blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Pseudo-random bytes (SplitMix64), the same from the same seed on every machine; fast
/// enough that the tests' gigabytes cost little beside the digests.
class RandomStream {
public:
    explicit RandomStream(uint64_t seed) : state_(seed) {}

    void Fill(unsigned char* bytes, size_t size);

private:
    uint64_t state_;
};

/// The filter tests' random blocks come from this seed, a batch at a time.
constexpr uint64_t kRandomBlockSeed = 0x5A827999u;
constexpr size_t kRandomBatch = 4096;

/// How many random blocks the filter tests check: DIGLIST_FILTER_BLOCKS, or ten million, in
/// whole batches.
size_t RandomBlockCount();

/// The reference's masks of those blocks, worked out on the first call.
const std::vector<uint32_t>& ReferenceMasksOfRandomBlocks();

/// The blocks the engine compresses for a message: its bytes and SHA-1's padding.
std::vector<unsigned char> PaddedMessage(const unsigned char* data, size_t size);
