// The collision detector in plain C++: the filter one block and one condition at a time, the
// check one suspect at a time.
#include <utility>

#include "Sha1Detector.h"
#include "Sha1DetectorBackend.h"
#include "Sha1DisturbanceVectors.h"
#include "Sha1Rounds.h"
#include "Sha1UbcConditions.h"

namespace {

/// One lane: a 32-bit word.
struct PortableLanes {
    using V = uint32_t;
    static constexpr size_t kLanes = 1;
    static V Set(uint32_t x) { return x; }
    static V Load(const uint32_t* p) { return *p; }
    static void Store(uint32_t* p, V v) { *p = v; }
    static void LoadWords(const unsigned char* const* blocks, V* w) {
        for (int t = 0; t < 16; ++t) {
            w[t] = Sha1LoadWord(blocks[0] + 4 * t);
        }
    }
    static void Differences(const uint8_t* vectors, V* d) {
        for (int t = 0; t < 80; ++t) {
            d[t] = kSha1VectorDifferences[vectors[0]][t];
        }
    }
    static V Kept(V v) { return Sha1Kept(v); }
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Xor(V a, V b) { return a ^ b; }
    static V Or(V a, V b) { return a | b; }
    template <int N>
    static V Rotl(V x) {
        return Sha1Rotl(x, N);
    }
    static V Choose(V w, V x, V y) { return (w & (x ^ y)) ^ y; }
    static V Parity(V w, V x, V y) { return w ^ x ^ y; }
    static V Majority(V w, V x, V y) { return ((w | x) & y) | (w & x); }
};

#define DIGLIST_LANES inline
#include "Sha1TwinLanes.h"
#undef DIGLIST_LANES

/// Adds to `broken` the vectors of condition I if the block of schedule `w` breaks it. Every
/// sixteenth condition, tells whether some vector is left unbroken: most blocks break some
/// condition of every vector well before the last. Without a branch on each condition, whose
/// outcome is as good as random.
template <size_t I>
inline bool Condition(const uint32_t* w, uint32_t& broken) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    const uint32_t bit = ((w[c.wordA] >> c.bitA) ^ (w[c.wordB] >> c.bitB) ^ c.value) & 1;
    broken |= c.vectors & (0u - bit);
    return I % 16 != 15 || broken != ~uint32_t{0};
}

template <size_t... I>
inline uint32_t Mask(const uint32_t* w, std::index_sequence<I...>) {
    uint32_t broken = 0;
    (Condition<I>(w, broken) && ...);
    return ~broken;
}

}  // namespace

void Sha1FilterPortable(const unsigned char* blocks, size_t count, uint32_t* masks) {
    uint32_t w[kSha1UbcLastWord + 1];
    for (size_t k = 0; k < count; ++k, blocks += 64) {
        Sha1Schedule(blocks, w, kSha1UbcLastWord);
        masks[k] = Mask(w, std::make_index_sequence<kSha1UbcConditionCount>());
    }
}

bool Sha1CheckPortable(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count) {
    return TwinCheck<PortableLanes>(suspects, vectors, count);
}
