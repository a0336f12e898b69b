// The collision detector on eight blocks or suspects at once with AVX2, one a lane. AVX2 has no
// rotation and no mask registers, so a condition of the filter shifts each of its two bits to
// the sign bit, XORs them, and blends by that sign the mask with its vectors cleared into the
// lanes that break it.
#include "Sha1DetectorBackend.h"

#if DIGLIST_SHA1_X86

#include <immintrin.h>

#include <utility>

#include "Sha1Detector.h"
#include "Sha1DisturbanceVectors.h"
#include "Sha1Rounds.h"
#include "Sha1UbcConditions.h"

#define DIGLIST_AVX2 DIGLIST_TARGET("avx2")
#define DIGLIST_AVX2_INLINE DIGLIST_AVX2 inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 8;

/// Eight words of eight rows transposed: word t of row i, at rows[i] + `offset` + 4 t for
/// t = 0..7, in lane i of w[t]; big-endian words when BigEndian, the host's otherwise.
template <bool BigEndian>
DIGLIST_AVX2_INLINE void Transposed(const unsigned char* const* rows, size_t offset, __m256i* w) {
    const __m256i reverse = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,
                                            12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + offset));
        if constexpr (BigEndian) {
            r[i] = _mm256_shuffle_epi8(r[i], reverse);
        }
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
DIGLIST_AVX2_INLINE __m256i ToSign(__m256i x) {
    if constexpr (Bit == 31) {
        return x;
    } else {
        return _mm256_slli_epi32(x, 31 - Bit);
    }
}

/// Each condition's vectors, in memory: read from there, each is one load that broadcasts it,
/// where as an immediate each cost three instructions to put in a register.
struct ConditionVectors {
    uint32_t vectors[kSha1UbcConditionCount];
};

constexpr ConditionVectors MakeVectors() {
    ConditionVectors table{};
    for (size_t k = 0; k < kSha1UbcConditionCount; ++k) {
        table.vectors[k] = kSha1UbcConditions[k].vectors;
    }
    return table;
}

constexpr ConditionVectors kVectors = MakeVectors();

/// Clears in `mask` the vectors of condition I in the lanes that break it.
template <size_t I>
DIGLIST_AVX2_INLINE __m256i Condition(const __m256i* w, const ConditionVectors* vectors,
                                      __m256i mask) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    const __m256 sign = _mm256_castsi256_ps(
        _mm256_xor_si256(ToSign<c.bitA>(w[c.wordA]), ToSign<c.bitB>(w[c.wordB])));
    const __m256 kept = _mm256_castsi256_ps(mask);
    const __m256 cleared = _mm256_castsi256_ps(
        _mm256_andnot_si256(_mm256_set1_epi32(static_cast<int>(vectors->vectors[I])), mask));
    // BLENDVPS takes its second operand where the sign is set: the two bits' XOR is 1.
    return _mm256_castps_si256(c.value != 0 ? _mm256_blendv_ps(cleared, kept, sign)
                                            : _mm256_blendv_ps(kept, cleared, sign));
}

template <size_t... I>
DIGLIST_AVX2_INLINE __m256i Conditions(const __m256i* w, std::index_sequence<I...>) {
    const ConditionVectors* vectors = &kVectors;
    // Opaque, so that the compiler reads the vectors from memory rather than folding them.
    __asm__("" : "+r"(vectors));
    // Four masks, each taking every fourth condition, so that four chains of blends run side
    // by side rather than one through all the conditions.
    __m256i masks[4];
    for (__m256i& mask : masks) {
        mask = _mm256_set1_epi32(-1);
    }
    ((masks[I % 4] = Condition<I>(w, vectors, masks[I % 4])), ...);
    return _mm256_and_si256(_mm256_and_si256(masks[0], masks[1]),
                            _mm256_and_si256(masks[2], masks[3]));
}

DIGLIST_AVX2_INLINE __m256i Rotl1(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31));
}

/// The masks of eight whole blocks.
DIGLIST_AVX2 void FilterEight(const unsigned char* blocks, uint32_t* masks) {
    const unsigned char* each[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
        each[i] = blocks + 64 * i;
    }
    __m256i w[kSha1UbcLastWord + 1];
    Transposed<true>(each, 0, w);
    Transposed<true>(each, 32, w + 8);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        w[t] = Rotl1(_mm256_xor_si256(_mm256_xor_si256(w[t - 3], w[t - 8]),
                                      _mm256_xor_si256(w[t - 14], w[t - 16])));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(masks),
                        Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

/// Eight lanes of 32-bit words.
struct Avx2Lanes {
    using V = __m256i;
    static constexpr size_t kLanes = 8;
    DIGLIST_AVX2_INLINE static V Set(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    DIGLIST_AVX2_INLINE static V Load(const uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    DIGLIST_AVX2_INLINE static void Store(uint32_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    DIGLIST_AVX2_INLINE static void LoadWords(const unsigned char* const* blocks, V* w) {
        Transposed<true>(blocks, 0, w);
        Transposed<true>(blocks, 32, w + 8);
    }
    /// The lanes' vectors' differences transposed eight words at a time.
    DIGLIST_AVX2_INLINE static void Differences(const uint8_t* vectors, V* d) {
        const unsigned char* rows[kLanes];
        for (size_t lane = 0; lane < kLanes; ++lane) {
            rows[lane] =
                reinterpret_cast<const unsigned char*>(kSha1VectorDifferences[vectors[lane]]);
        }
        for (int t = 0; t < 80; t += 8) {
            Transposed<false>(rows, 4 * t, d + t);
        }
    }
    DIGLIST_AVX2_INLINE static V Kept(V v) { return v; }
    DIGLIST_AVX2_INLINE static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    DIGLIST_AVX2_INLINE static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    DIGLIST_AVX2_INLINE static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    DIGLIST_AVX2_INLINE static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    template <int N>
    DIGLIST_AVX2_INLINE static V Rotl(V x) {
        return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
    }
    DIGLIST_AVX2_INLINE static V Choose(V w, V x, V y) {
        return _mm256_xor_si256(y, _mm256_and_si256(w, _mm256_xor_si256(x, y)));
    }
    DIGLIST_AVX2_INLINE static V Parity(V w, V x, V y) {
        return _mm256_xor_si256(_mm256_xor_si256(w, x), y);
    }
    DIGLIST_AVX2_INLINE static V Majority(V w, V x, V y) {
        return _mm256_or_si256(_mm256_and_si256(w, x), _mm256_and_si256(y, _mm256_or_si256(w, x)));
    }
};

#define DIGLIST_LANES DIGLIST_AVX2_INLINE
#include "Sha1TwinLanes.h"
#undef DIGLIST_LANES

}  // namespace

DIGLIST_AVX2 bool Sha1CheckAvx2(const Sha1Suspect* const* suspects, const uint8_t* vectors,
                                size_t count) {
    return TwinCheck<Avx2Lanes>(suspects, vectors, count);
}

DIGLIST_AVX2 void Sha1FilterAvx2(const unsigned char* blocks, size_t count, uint32_t* masks) {
    Sha1FilterInGroups<kLanes>(blocks, count, masks, FilterEight);
}

#endif
