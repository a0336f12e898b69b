// The collision detector on four blocks or suspects at once with NEON, one a lane: a condition
// of the filter shifts each of its two bits to the sign bit, XORs them, spreads that sign over
// the lane, and selects by it the mask with its vectors cleared into the lanes that break it.
#include "Sha1DetectorBackend.h"

#if DIGLIST_SHA1_ARMV8

#include <arm_neon.h>

#include <utility>

#include "Sha1Detector.h"
#include "Sha1DisturbanceVectors.h"
#include "Sha1Rounds.h"
#include "Sha1UbcConditions.h"

namespace {

constexpr size_t kLanes = 4;

/// Words 0 to 4 `groups` - 1 of four rows, word t of row i in lane i of w[t]; big-endian words
/// when BigEndian, the host's otherwise.
template <bool BigEndian>
inline void Transposed(const unsigned char* const* rows, int groups, uint32x4_t* w) {
    for (int g = 0; g < groups; ++g) {
        uint32x4_t r[4];
        for (int i = 0; i < 4; ++i) {
            const uint8x16_t bytes = vld1q_u8(rows[i] + 16 * g);
            r[i] = vreinterpretq_u32_u8(BigEndian ? vrev32q_u8(bytes) : bytes);
        }
        // Pairs of words of two blocks, then of all four.
        const uint64x2_t even01 = vreinterpretq_u64_u32(vtrn1q_u32(r[0], r[1]));
        const uint64x2_t odd01 = vreinterpretq_u64_u32(vtrn2q_u32(r[0], r[1]));
        const uint64x2_t even23 = vreinterpretq_u64_u32(vtrn1q_u32(r[2], r[3]));
        const uint64x2_t odd23 = vreinterpretq_u64_u32(vtrn2q_u32(r[2], r[3]));
        w[4 * g] = vreinterpretq_u32_u64(vtrn1q_u64(even01, even23));
        w[4 * g + 1] = vreinterpretq_u32_u64(vtrn1q_u64(odd01, odd23));
        w[4 * g + 2] = vreinterpretq_u32_u64(vtrn2q_u64(even01, even23));
        w[4 * g + 3] = vreinterpretq_u32_u64(vtrn2q_u64(odd01, odd23));
    }
}

/// Bit `Bit` of each lane brought to the sign.
template <int Bit>
inline uint32x4_t ToSign(uint32x4_t x) {
    if constexpr (Bit == 31) {
        return x;
    } else {
        return vshlq_n_u32(x, 31 - Bit);
    }
}

/// Clears in `mask` the vectors of condition I in the lanes that break it.
template <size_t I>
inline uint32x4_t Condition(const uint32x4_t* w, uint32x4_t mask) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    const uint32x4_t sign = veorq_u32(ToSign<c.bitA>(w[c.wordA]), ToSign<c.bitB>(w[c.wordB]));
    // All ones where the two bits' XOR is 1.
    const uint32x4_t set = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(sign), 31));
    const uint32x4_t cleared = vbicq_u32(mask, vdupq_n_u32(c.vectors));
    return c.value != 0 ? vbslq_u32(set, mask, cleared) : vbslq_u32(set, cleared, mask);
}

template <size_t... I>
inline uint32x4_t Conditions(const uint32x4_t* w, std::index_sequence<I...>) {
    // Four masks, each taking every fourth condition, so that four chains of selections run side
    // by side rather than one through all the conditions.
    uint32x4_t masks[4];
    for (uint32x4_t& mask : masks) {
        mask = vdupq_n_u32(~uint32_t{0});
    }
    ((masks[I % 4] = Condition<I>(w, masks[I % 4])), ...);
    return vandq_u32(vandq_u32(masks[0], masks[1]), vandq_u32(masks[2], masks[3]));
}

/// The masks of four whole blocks.
void FilterFour(const unsigned char* blocks, uint32_t* masks) {
    const unsigned char* each[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
        each[i] = blocks + 64 * i;
    }
    uint32x4_t w[kSha1UbcLastWord + 1];
    Transposed<true>(each, 4, w);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        const uint32x4_t x =
            veorq_u32(veorq_u32(w[t - 3], w[t - 8]), veorq_u32(w[t - 14], w[t - 16]));
        w[t] = vsriq_n_u32(vshlq_n_u32(x, 1), x, 31);
    }
    vst1q_u32(masks, Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

/// Four lanes of 32-bit words.
struct NeonLanes {
    using V = uint32x4_t;
    static constexpr size_t kLanes = 4;
    static V Set(uint32_t x) { return vdupq_n_u32(x); }
    static V Load(const uint32_t* p) { return vld1q_u32(p); }
    static void Store(uint32_t* p, V v) { vst1q_u32(p, v); }
    static void LoadWords(const unsigned char* const* blocks, V* w) {
        Transposed<true>(blocks, 4, w);
    }
    static void Differences(const uint8_t* vectors, V* d) {
        const unsigned char* rows[kLanes];
        for (size_t lane = 0; lane < kLanes; ++lane) {
            rows[lane] =
                reinterpret_cast<const unsigned char*>(kSha1VectorDifferences[vectors[lane]]);
        }
        Transposed<false>(rows, 20, d);
    }
    static V Kept(V v) { return v; }
    static V Add(V a, V b) { return vaddq_u32(a, b); }
    static V Sub(V a, V b) { return vsubq_u32(a, b); }
    static V Xor(V a, V b) { return veorq_u32(a, b); }
    static V Or(V a, V b) { return vorrq_u32(a, b); }
    template <int N>
    static V Rotl(V x) {
        return vsriq_n_u32(vshlq_n_u32(x, N), x, 32 - N);
    }
    // BSL picks bits of its second operand where the first has ones: w ? x : y; and where w
    // and x differ, the majority is y's bit, else theirs.
    static V Choose(V w, V x, V y) { return vbslq_u32(w, x, y); }
    static V Parity(V w, V x, V y) { return veorq_u32(veorq_u32(w, x), y); }
    static V Majority(V w, V x, V y) { return vbslq_u32(veorq_u32(w, x), y, w); }
};

#define DIGLIST_LANES inline
#include "Sha1TwinLanes.h"
#undef DIGLIST_LANES

}  // namespace

bool Sha1CheckNeon(const Sha1Suspect* const* suspects, const uint8_t* vectors, size_t count) {
    return TwinCheck<NeonLanes>(suspects, vectors, count);
}

void Sha1FilterNeon(const unsigned char* blocks, size_t count, uint32_t* masks) {
    Sha1FilterInGroups<kLanes>(blocks, count, masks, FilterFour);
}

#endif
