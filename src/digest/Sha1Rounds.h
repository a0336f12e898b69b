// The fixed parts of SHA-1 (FIPS 180-1) that every backend's steps, the engine, the collision
// detector and the tests' whole-message digest share: the initial chaining state, the round
// constants, the rotation and one block's message schedule. Private to the digest code and its
// tests.
#pragma once

#include <cstdint>

/// H0 to H4, the chaining state every message starts from.
constexpr uint32_t kSha1InitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                           0xC3D2E1F0u};

/// K of steps 0-19, 20-39, 40-59 and 60-79: step t adds kSha1RoundConstants[t / 20].
constexpr uint32_t kSha1RoundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

/// x rotated left by n places, 0 < n < 32. Plain (untargeted) code, so an out-of-line copy
/// never carries a backend's instruction set into another.
constexpr uint32_t Sha1Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

/// The big-endian word at `p`, byte by byte so that it does not depend on the host's byte order.
inline uint32_t Sha1LoadWord(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

/// A word of a message schedule as it is, hidden from the compiler's vectoriser: a schedule
/// vectorised two words a step has each pair's loads wait on the stores of the pair before (a
/// failed store forward), at several times the cost of a word at a time.
inline uint32_t Sha1Kept(uint32_t word) {
#if defined(__GNUC__)
    __asm__("" : "+r"(word));
#endif
    return word;
}

/// A block's message schedule W[0] to W[last]: its sixteen big-endian words, then the expansion.
inline void Sha1Schedule(const unsigned char* block, uint32_t* w, int last) {
    for (int t = 0; t < 16; ++t) {
        w[t] = Sha1LoadWord(block + 4 * t);
    }
    for (int t = 16; t <= last; ++t) {
        w[t] = Sha1Kept(Sha1Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1));
    }
}
