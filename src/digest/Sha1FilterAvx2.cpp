// The collision filter on eight blocks at once with AVX2, one block a lane. AVX2 has no
// rotation and no mask registers, so a condition shifts each of its two bits to the sign
// bit, XORs them, and blends by that sign the mask with its vectors cleared into the lanes that
// break it.
#include "Sha1Filter.h"

#if DIGLIST_SHA1_X86

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "Sha1UbcConditions.h"

#define DIGLIST_AVX2_FILTER DIGLIST_TARGET("avx2")
#define DIGLIST_AVX2_FILTER_INLINE DIGLIST_AVX2_FILTER inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 8;

/// Eight words of eight blocks transposed: word t of block i, at `first` + 64 i + 4 t for t =
/// 0..7, in lane i of w[t], big-endian.
DIGLIST_AVX2_FILTER_INLINE void LoadTransposed(const unsigned char* first, __m256i* w) {
    const __m256i reverse =
        _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9,
                        10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 64 * i)), reverse);
    }
    // Within each 128-bit lane L, pairs of blocks, then fours: b[4q + k] holds word 4L + k of
    // blocks 4q to 4q + 3; then the two halves gathered.
    __m256i a[8];
    for (int p = 0; p < 4; ++p) {
        a[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
        a[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    __m256i b[8];
    for (int q = 0; q < 2; ++q) {
        b[4 * q] = _mm256_unpacklo_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm256_unpackhi_epi64(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm256_unpacklo_epi64(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm256_unpackhi_epi64(a[4 * q + 1], a[4 * q + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        w[k] = _mm256_permute2x128_si256(b[k], b[4 + k], 0x20);
        w[4 + k] = _mm256_permute2x128_si256(b[k], b[4 + k], 0x31);
    }
}

/// Bit `Bit` of each lane brought to the sign.
template <int Bit>
DIGLIST_AVX2_FILTER_INLINE __m256i ToSign(__m256i x) {
    if constexpr (Bit == 31) {
        return x;
    } else {
        return _mm256_slli_epi32(x, 31 - Bit);
    }
}

/// Clears in `mask` the vectors of condition I in the lanes that break it.
template <size_t I>
DIGLIST_AVX2_FILTER_INLINE __m256i Condition(const __m256i* w, __m256i mask) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    const __m256 sign =
        _mm256_castsi256_ps(_mm256_xor_si256(ToSign<c.bitA>(w[c.wordA]), ToSign<c.bitB>(w[c.wordB])));
    const __m256 kept = _mm256_castsi256_ps(mask);
    const __m256 cleared = _mm256_castsi256_ps(
        _mm256_andnot_si256(_mm256_set1_epi32(static_cast<int>(c.vectors)), mask));
    // BLENDVPS takes its second operand where the sign is set: the two bits' XOR is 1.
    return _mm256_castps_si256(c.value != 0 ? _mm256_blendv_ps(cleared, kept, sign)
                                            : _mm256_blendv_ps(kept, cleared, sign));
}

template <size_t... I>
DIGLIST_AVX2_FILTER_INLINE __m256i Conditions(const __m256i* w, std::index_sequence<I...>) {
    __m256i mask = _mm256_set1_epi32(-1);
    ((mask = Condition<I>(w, mask)), ...);
    return mask;
}

DIGLIST_AVX2_FILTER_INLINE __m256i Rotl1(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31));
}

/// The masks of eight whole blocks.
DIGLIST_AVX2_FILTER void FilterEight(const unsigned char* blocks, uint32_t* masks) {
    __m256i w[kSha1UbcLastWord + 1];
    LoadTransposed(blocks, w);
    LoadTransposed(blocks + 32, w + 8);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        w[t] = Rotl1(_mm256_xor_si256(_mm256_xor_si256(w[t - 3], w[t - 8]),
                                      _mm256_xor_si256(w[t - 14], w[t - 16])));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(masks),
                        Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

}  // namespace

DIGLIST_AVX2_FILTER void Sha1FilterAvx2(const unsigned char* blocks, size_t count,
                                        uint32_t* masks) {
    for (; count >= kLanes; count -= kLanes, blocks += 64 * kLanes, masks += kLanes) {
        FilterEight(blocks, masks);
    }
    if (count > 0) {
        // The last few blocks in lanes of their own, the rest of the lanes empty.
        unsigned char tail[64 * kLanes] = {};
        uint32_t tailMasks[kLanes];
        std::memcpy(tail, blocks, 64 * count);
        FilterEight(tail, tailMasks);
        std::memcpy(masks, tailMasks, sizeof tailMasks[0] * count);
    }
}

#endif
