// The fixed parts of SHA-1 (FIPS 180-1) that every backend's steps, the engine and the tests'
// whole-message digest share: the initial chaining state, the round constants and the
// rotation. Private to the digest code and its tests.
#pragma once

#include <cstdint>

/// H0 to H4, the chaining state every message starts from.
constexpr uint32_t kSha1InitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                           0xC3D2E1F0u};

/// K of steps 0-19, 20-39, 40-59 and 60-79: step t adds kSha1RoundConstants[t / 20].
constexpr uint32_t kSha1RoundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

/// x rotated left by n places, 0 < n < 32. Plain (untargeted) code, so an out-of-line copy
/// never carries a backend's instruction set into another.
inline uint32_t Sha1Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
