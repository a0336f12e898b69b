/*
 * Produces repeatable input for the detector's tests. A seeded byte stream fills batches of
 * 64-byte blocks, the reference detector turns each block into a mask, and the masks stay in one
 * static vector. A separate function lays out a message's padding byte by byte.
 */
#include "DetectorTestData.h"

#include <cstdlib>
#include <cstring>

#include "ReferenceDetector.h"

void RandomStream::Fill(unsigned char* bytes, size_t size) {
    for (size_t k = 0; k < size; k += 8) {
        state_ += 0x9E3779B97F4A7C15u;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        // The last word is cut short: for size 10 the second word gives 2 bytes and its other 6
        // are lost, so Fill(10) then Fill(6) differs from Fill(16).
        const size_t n = size - k < 8 ? size - k : 8;
        std::memcpy(bytes + k, &z, n);
    }
}

size_t RandomBlockCount() {
    size_t count = 10000000;
    if (const char* text = std::getenv("DIGLIST_FILTER_BLOCKS")) {
        count = std::strtoul(text, nullptr, 10);
    }
    // Rounds up, so ten million becomes 2442 * 4096 = 10002432; the masks' loop writes whole
    // batches and relies on this to stay within its vector.
    return (count + kRandomBatch - 1) / kRandomBatch * kRandomBatch;
}

const std::vector<uint32_t>& ReferenceMasksOfRandomBlocks() {
    static const std::vector<uint32_t> masks = [] {
        std::vector<uint32_t> all(RandomBlockCount());
        RandomStream stream(kRandomBlockSeed);
        std::vector<unsigned char> batch(64 * kRandomBatch);
        for (size_t done = 0; done < all.size(); done += kRandomBatch) {
            stream.Fill(batch.data(), batch.size());
            for (size_t k = 0; k < kRandomBatch; ++k) {
                all[done + k] = ReferenceDetector::Mask(batch.data() + 64 * k);
            }
        }
        return all;
    }();
    return masks;
}

std::vector<unsigned char> PaddedMessage(const unsigned char* data, size_t size) {
    std::vector<unsigned char> blocks(data, data + size);
    blocks.push_back(0x80);
    // A 3-byte message gets 0x80, 52 zeros and 8 length bytes, 64 in all; a 56-byte one has no
    // room left for the length and grows to 128.
    while (blocks.size() % 64 != 56) {
        blocks.push_back(0);
    }
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int k = 7; k >= 0; --k) {
        blocks.push_back(static_cast<unsigned char>(bits >> (8 * k)));
    }
    return blocks;
}
