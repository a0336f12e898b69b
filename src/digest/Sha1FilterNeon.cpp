// The collision filter on four blocks at once with NEON, one block a lane: a condition shifts
// each of its two bits to the sign bit, XORs them, spreads that sign over the lane, and selects
// by it the mask with its vectors cleared into the lanes that break it.
#include "Sha1Filter.h"

#if DIGLIST_SHA1_ARMV8

#include <arm_neon.h>

#include <cstring>
#include <utility>

#include "Sha1UbcConditions.h"

namespace {

constexpr size_t kLanes = 4;

/// Words 0 to 15 of four blocks, word t of block i in lane i of w[t], big-endian.
inline void LoadTransposed(const unsigned char* blocks, uint32x4_t* w) {
    for (int g = 0; g < 4; ++g) {
        uint32x4_t r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 64 * i + 16 * g)));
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
    uint32x4_t mask = vdupq_n_u32(~uint32_t{0});
    ((mask = Condition<I>(w, mask)), ...);
    return mask;
}

/// The masks of four whole blocks.
void FilterFour(const unsigned char* blocks, uint32_t* masks) {
    uint32x4_t w[kSha1UbcLastWord + 1];
    LoadTransposed(blocks, w);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        const uint32x4_t x =
            veorq_u32(veorq_u32(w[t - 3], w[t - 8]), veorq_u32(w[t - 14], w[t - 16]));
        w[t] = vsriq_n_u32(vshlq_n_u32(x, 1), x, 31);
    }
    vst1q_u32(masks, Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

}  // namespace

void Sha1FilterNeon(const unsigned char* blocks, size_t count, uint32_t* masks) {
    for (; count >= kLanes; count -= kLanes, blocks += 64 * kLanes, masks += kLanes) {
        FilterFour(blocks, masks);
    }
    if (count > 0) {
        // The last few blocks in lanes of their own, the rest of the lanes empty.
        unsigned char tail[64 * kLanes] = {};
        uint32_t tailMasks[kLanes];
        std::memcpy(tail, blocks, 64 * count);
        FilterFour(tail, tailMasks);
        std::memcpy(masks, tailMasks, sizeof tailMasks[0] * count);
    }
}

#endif
