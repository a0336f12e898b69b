// The collision filter on sixteen blocks at once with AVX-512, one block a lane: the message
// schedule with VPTERNLOGD and VPROLD, and each condition in four instructions over all
// sixteen, VPROLD bringing its first bit to the place of its second, VPXORD, VPTESTMD (or
// VPTESTNMD) picking the lanes that break it, and a masked VPANDND clearing its vectors there.
#include "Sha1Filter.h"

#if DIGLIST_SHA1_X86

// GCC 12's AVX-512 intrinsics start their results from an "undefined" value, which its
// -Wuninitialized then takes for a read of one (GCC bug 105593, mended in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <utility>

#include "Sha1UbcConditions.h"

#define DIGLIST_AVX512 DIGLIST_TARGET("avx512f,avx512bw")
#define DIGLIST_AVX512_INLINE DIGLIST_AVX512 inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 16;

/// Words 0 to 15 of sixteen blocks, word t of block i in lane i of w[t], big-endian.
DIGLIST_AVX512_INLINE void LoadTransposed(const unsigned char* blocks, __m512i* w) {
    // Each word's bytes reversed.
    const __m512i reverse = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    __m512i r[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(blocks + 64 * i), reverse);
    }
    // Within each 128-bit lane L, first pairs of blocks, then fours: b[4q + k] holds word
    // 4L + k of blocks 4q to 4q + 3.
    __m512i a[16];
    for (int p = 0; p < 8; ++p) {
        a[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
        a[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    __m512i b[16];
    for (int q = 0; q < 4; ++q) {
        b[4 * q] = _mm512_unpacklo_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm512_unpackhi_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm512_unpacklo_epi64(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm512_unpackhi_epi64(a[4 * q + 1], a[4 * q + 3]);
    }
    // Then the 128-bit lanes of the four fours gathered, lane L to word 4L + k.
    for (int k = 0; k < 4; ++k) {
        const __m512i low01 = _mm512_shuffle_i32x4(b[k], b[4 + k], 0x44);
        const __m512i high01 = _mm512_shuffle_i32x4(b[k], b[4 + k], 0xEE);
        const __m512i low23 = _mm512_shuffle_i32x4(b[8 + k], b[12 + k], 0x44);
        const __m512i high23 = _mm512_shuffle_i32x4(b[8 + k], b[12 + k], 0xEE);
        w[k] = _mm512_shuffle_i32x4(low01, low23, 0x88);
        w[4 + k] = _mm512_shuffle_i32x4(low01, low23, 0xDD);
        w[8 + k] = _mm512_shuffle_i32x4(high01, high23, 0x88);
        w[12 + k] = _mm512_shuffle_i32x4(high01, high23, 0xDD);
    }
}

/// Clears in `mask` the vectors of condition I in the lanes that break it.
template <size_t I>
DIGLIST_AVX512_INLINE __m512i Condition(const __m512i* w, __m512i mask) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    constexpr int rotation = (c.bitB - c.bitA + 32) % 32;
    __m512i x = w[c.wordA];
    if constexpr (rotation != 0) {
        x = _mm512_rol_epi32(x, rotation);
    }
    x = _mm512_xor_si512(x, w[c.wordB]);
    const __m512i bit = _mm512_set1_epi32(static_cast<int>(1u << c.bitB));
    const __mmask16 broken =
        c.value != 0 ? _mm512_testn_epi32_mask(x, bit) : _mm512_test_epi32_mask(x, bit);
    return _mm512_mask_andnot_epi32(mask, broken, _mm512_set1_epi32(static_cast<int>(c.vectors)),
                                    mask);
}

template <size_t... I>
DIGLIST_AVX512_INLINE __m512i Conditions(const __m512i* w, std::index_sequence<I...>) {
    __m512i mask = _mm512_set1_epi32(-1);
    ((mask = Condition<I>(w, mask)), ...);
    return mask;
}

/// The masks of sixteen whole blocks.
DIGLIST_AVX512 void FilterSixteen(const unsigned char* blocks, uint32_t* masks) {
    __m512i w[kSha1UbcLastWord + 1];
    LoadTransposed(blocks, w);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        w[t] = _mm512_rol_epi32(
            _mm512_ternarylogic_epi32(_mm512_xor_si512(w[t - 3], w[t - 8]), w[t - 14], w[t - 16],
                                      0x96),
            1);
    }
    _mm512_storeu_si512(masks,
                        Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

}  // namespace

DIGLIST_AVX512 void Sha1FilterAvx512(const unsigned char* blocks, size_t count,
                                     uint32_t* masks) {
    for (; count >= kLanes; count -= kLanes, blocks += 64 * kLanes, masks += kLanes) {
        FilterSixteen(blocks, masks);
    }
    if (count > 0) {
        // The last few blocks in lanes of their own, the rest of the lanes empty.
        unsigned char tail[64 * kLanes] = {};
        uint32_t tailMasks[kLanes];
        std::memcpy(tail, blocks, 64 * count);
        FilterSixteen(tail, tailMasks);
        std::memcpy(masks, tailMasks, sizeof tailMasks[0] * count);
    }
}

#endif
