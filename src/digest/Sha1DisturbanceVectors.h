// The 32 disturbance vectors of SHA-1 collision attacks that the collision detector looks for,
// with the message difference each one gives a block and the step its check starts from. Facts
// of Stevens and Shumow's counter-cryptanalysis (USENIX Security 2017), over Manuel's
// classification of the vectors. Private to the digest code and its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Sha1Rounds.h"

/// A disturbance vector, I(K,B) or II(K,B) in Manuel's classification: a sequence of 32-bit words
/// that the SHA-1 message expansion maps onto itself, forward and backward, fixed by its words K
/// to K+15. Those are zero but for word K+15, which is 2^B, and for type II words K+1 and K+3,
/// which are 2^(B+31 mod 32).
struct Sha1DisturbanceVector {
    int type;
    int k;
    int b;
};

/// The vectors the detector checks; vector d is bit d of a filter's mask.
inline constexpr Sha1DisturbanceVector kSha1DisturbanceVectors[] = {
    {1, 43, 0}, {1, 44, 0}, {1, 45, 0}, {1, 46, 0}, {1, 46, 2}, {1, 47, 0}, {1, 47, 2}, {1, 48, 0},
    {1, 48, 2}, {1, 49, 0}, {1, 49, 2}, {1, 50, 0}, {1, 50, 2}, {1, 51, 0}, {1, 51, 2}, {1, 52, 0},
    {2, 45, 0}, {2, 46, 0}, {2, 46, 2}, {2, 47, 0}, {2, 48, 0}, {2, 49, 0}, {2, 49, 2}, {2, 50, 0},
    {2, 50, 2}, {2, 51, 0}, {2, 51, 2}, {2, 52, 0}, {2, 53, 0}, {2, 54, 0}, {2, 55, 0}, {2, 56, 0},
};

constexpr size_t kSha1VectorCount = sizeof kSha1DisturbanceVectors / sizeof(Sha1DisturbanceVector);
static_assert(kSha1VectorCount == 32, "one bit of a 32-bit mask a vector");

namespace sha1_dv {

/// The vector's words -5 to 79, word t at index t + 5.
constexpr std::array<uint32_t, 85> Words(const Sha1DisturbanceVector& dv) {
    std::array<uint32_t, 85> v{};
    const int base = dv.k + 5;
    v[base + 15] = uint32_t{1} << dv.b;
    if (dv.type == 2) {
        v[base + 1] = uint32_t{1} << ((dv.b + 31) % 32);
        v[base + 3] = v[base + 1];
    }
    // The expansion forward, W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), and backward,
    // the same solved for W[t-16].
    for (int i = base + 16; i < 85; ++i) {
        v[i] = Sha1Rotl(v[i - 3] ^ v[i - 8] ^ v[i - 14] ^ v[i - 16], 1);
    }
    for (int i = base + 15; i >= 16; --i) {
        v[i - 16] = Sha1Rotl(v[i], 31) ^ v[i - 3] ^ v[i - 8] ^ v[i - 14];
    }
    return v;
}

}  // namespace sha1_dv

/// The XOR difference between the expanded messages of an attack's two blocks along `dv`, words 0
/// to 79: each disturbance in bit j of step t, with the corrections of its local collision in the
/// five steps after it (bit j+5, j, j+30, j+30, j+30).
constexpr std::array<uint32_t, 80> Sha1MessageDifference(const Sha1DisturbanceVector& dv) {
    const std::array<uint32_t, 85> v = sha1_dv::Words(dv);
    std::array<uint32_t, 80> dm{};
    for (int t = 0; t < 80; ++t) {
        const int i = t + 5;
        dm[t] =
            v[i] ^ Sha1Rotl(v[i - 1], 5) ^ v[i - 2] ^ Sha1Rotl(v[i - 3] ^ v[i - 4] ^ v[i - 5], 30);
    }
    return dm;
}

/// The steps a check may start from: the two whose working state the reference library keeps.
inline constexpr int kSha1RecompressionSteps[] = {58, 65};

/// The step from which a block is checked against `dv`: the latest of those before which the
/// vector has had no disturbance for five steps, so that an attack's two blocks have the same
/// working state there (the reference library's choice where both would do). 0 if there is none.
constexpr int Sha1RecompressionStep(const Sha1DisturbanceVector& dv) {
    const std::array<uint32_t, 85> v = sha1_dv::Words(dv);
    int chosen = 0;
    for (int step : kSha1RecompressionSteps) {
        bool quiet = true;
        for (int t = step - 5; t < step; ++t) {
            quiet = quiet && v[t + 5] == 0;
        }
        chosen = quiet ? step : chosen;
    }
    return chosen;
}

namespace sha1_dv {

struct Checks {
    uint32_t differences[kSha1VectorCount][80];
    int steps[kSha1VectorCount];
};

constexpr Checks MakeChecks() {
    Checks checks{};
    for (size_t d = 0; d < kSha1VectorCount; ++d) {
        const std::array<uint32_t, 80> difference =
            Sha1MessageDifference(kSha1DisturbanceVectors[d]);
        for (int t = 0; t < 80; ++t) {
            checks.differences[d][t] = difference[t];
        }
        checks.steps[d] = Sha1RecompressionStep(kSha1DisturbanceVectors[d]);
    }
    return checks;
}

inline constexpr Checks kChecks = MakeChecks();

constexpr bool EveryVectorHasAStep() {
    for (int step : kChecks.steps) {
        if (step == 0) {
            return false;
        }
    }
    return true;
}
static_assert(EveryVectorHasAStep(), "every vector's check has a step to start from");

}  // namespace sha1_dv

/// Each vector's message difference and recompression step, worked out once.
inline constexpr auto& kSha1VectorDifferences = sha1_dv::kChecks.differences;
inline constexpr auto& kSha1VectorSteps = sha1_dv::kChecks.steps;

/// The mask bit of vector I(k,b) or II(k,b); not a constant expression for a vector not checked.
constexpr uint32_t Sha1VectorBit(int type, int k, int b) {
    for (size_t d = 0; d < kSha1VectorCount; ++d) {
        const Sha1DisturbanceVector& dv = kSha1DisturbanceVectors[d];
        if (dv.type == type && dv.k == k && dv.b == b) {
            return uint32_t{1} << d;
        }
    }
    throw "not a vector the detector checks";
}
