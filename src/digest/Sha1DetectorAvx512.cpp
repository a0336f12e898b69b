// The collision detector on sixteen blocks or suspects at once with AVX-512, one a lane. The
// filter's message schedule takes VPTERNLOGD and VPROLD, and each condition four instructions
// over all sixteen blocks: VPROLD bringing its first bit to the place of its second, VPXORD,
// VPTESTMD (or VPTESTNMD) picking the lanes that break it, and a masked VPANDND clearing its
// vectors there. The check's steps take VPROLD for their rotations and VPTERNLOGD for their
// functions.
#include "Sha1DetectorBackend.h"

#if DIGLIST_SHA1_X86

// GCC 12's AVX-512 intrinsics start their results from an "undefined" value, which its
// -Wuninitialized then takes for a read of one (GCC bug 105593, mended in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <utility>

#include "Sha1Detector.h"
#include "Sha1DisturbanceVectors.h"
#include "Sha1Rounds.h"
#include "Sha1UbcConditions.h"

#define DIGLIST_AVX512 DIGLIST_TARGET("avx512f,avx512bw")
#define DIGLIST_AVX512_INLINE DIGLIST_AVX512 inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 16;

/// Words 0 to 15 of sixteen blocks, word t of block i in lane i of w[t], big-endian.
DIGLIST_AVX512_INLINE void LoadTransposed(const unsigned char* const* blocks, __m512i* w) {
    // Each word's bytes reversed.
    const __m512i reverse = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    __m512i r[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(blocks[i]), reverse);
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

/// Each condition's vectors and its second bit, in memory: read from there, each is one operand
/// that the instruction broadcasts itself, where as an immediate each cost two more
/// instructions to put in a register.
struct ConditionConstants {
    uint32_t vectors[kSha1UbcConditionCount];
    uint32_t bits[kSha1UbcConditionCount];
};

constexpr ConditionConstants MakeConstants() {
    ConditionConstants constants{};
    for (size_t k = 0; k < kSha1UbcConditionCount; ++k) {
        constants.vectors[k] = kSha1UbcConditions[k].vectors;
        constants.bits[k] = uint32_t{1} << kSha1UbcConditions[k].bitB;
    }
    return constants;
}

constexpr ConditionConstants kConstants = MakeConstants();

/// Clears in `mask` the vectors of condition I in the lanes that break it.
template <size_t I>
DIGLIST_AVX512_INLINE __m512i Condition(const __m512i* w, const ConditionConstants* constants,
                                        __m512i mask) {
    constexpr Sha1UbcCondition c = kSha1UbcConditions[I];
    constexpr int rotation = (c.bitB - c.bitA + 32) % 32;
    __m512i x = w[c.wordA];
    if constexpr (rotation != 0) {
        x = _mm512_rol_epi32(x, rotation);
    }
    x = _mm512_xor_si512(x, w[c.wordB]);
    const __m512i bit = _mm512_set1_epi32(static_cast<int>(constants->bits[I]));
    const __mmask16 broken =
        c.value != 0 ? _mm512_testn_epi32_mask(x, bit) : _mm512_test_epi32_mask(x, bit);
    return _mm512_mask_andnot_epi32(
        mask, broken, _mm512_set1_epi32(static_cast<int>(constants->vectors[I])), mask);
}

template <size_t... I>
DIGLIST_AVX512_INLINE __m512i Conditions(const __m512i* w, std::index_sequence<I...>) {
    const ConditionConstants* constants = &kConstants;
    // Opaque, so that the compiler reads the constants from memory rather than folding them.
    __asm__("" : "+r"(constants));
    // Four masks, each taking every fourth condition, so that four chains of masked ANDs run
    // side by side rather than one through all the conditions.
    __m512i masks[4];
    for (__m512i& mask : masks) {
        mask = _mm512_set1_epi32(-1);
    }
    ((masks[I % 4] = Condition<I>(w, constants, masks[I % 4])), ...);
    return _mm512_and_si512(_mm512_and_si512(masks[0], masks[1]),
                            _mm512_and_si512(masks[2], masks[3]));
}

/// The masks of sixteen whole blocks.
DIGLIST_AVX512 void FilterSixteen(const unsigned char* blocks, uint32_t* masks) {
    const unsigned char* each[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
        each[i] = blocks + 64 * i;
    }
    __m512i w[kSha1UbcLastWord + 1];
    LoadTransposed(each, w);
    for (int t = 16; t <= kSha1UbcLastWord; ++t) {
        w[t] = _mm512_rol_epi32(_mm512_ternarylogic_epi32(_mm512_xor_si512(w[t - 3], w[t - 8]),
                                                          w[t - 14], w[t - 16], 0x96),
                                1);
    }
    _mm512_storeu_si512(masks, Conditions(w, std::make_index_sequence<kSha1UbcConditionCount>()));
}

/// The vectors' message differences word by word: word t of all the vectors in the 32 words of
/// kDifferencesByWord[t].
struct DifferencesByWord {
    uint32_t words[80][kSha1VectorCount];
};

constexpr DifferencesByWord MakeDifferencesByWord() {
    DifferencesByWord table{};
    for (int t = 0; t < 80; ++t) {
        for (size_t d = 0; d < kSha1VectorCount; ++d) {
            table.words[t][d] = kSha1VectorDifferences[d][t];
        }
    }
    return table;
}

constexpr DifferencesByWord kDifferencesByWord = MakeDifferencesByWord();

/// Sixteen lanes of 32-bit words.
struct Avx512Lanes {
    using V = __m512i;
    static constexpr size_t kLanes = 16;
    DIGLIST_AVX512_INLINE static V Set(uint32_t x) {
        return _mm512_set1_epi32(static_cast<int>(x));
    }
    DIGLIST_AVX512_INLINE static V Load(const uint32_t* p) { return _mm512_loadu_si512(p); }
    DIGLIST_AVX512_INLINE static void Store(uint32_t* p, V v) { _mm512_storeu_si512(p, v); }
    DIGLIST_AVX512_INLINE static void LoadWords(const unsigned char* const* blocks, V* w) {
        LoadTransposed(blocks, w);
    }
    /// Each word picked by VPERMT2D, with the lanes' vectors as indices, from the 32 vectors'.
    DIGLIST_AVX512_INLINE static void Differences(const uint8_t* vectors, V* d) {
        const V index =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vectors)));
        for (int t = 0; t < 80; ++t) {
            d[t] = _mm512_permutex2var_epi32(_mm512_loadu_si512(kDifferencesByWord.words[t]), index,
                                             _mm512_loadu_si512(kDifferencesByWord.words[t] + 16));
        }
    }
    DIGLIST_AVX512_INLINE static V Kept(V v) { return v; }
    DIGLIST_AVX512_INLINE static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    DIGLIST_AVX512_INLINE static V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    DIGLIST_AVX512_INLINE static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    DIGLIST_AVX512_INLINE static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    template <int N>
    DIGLIST_AVX512_INLINE static V Rotl(V x) {
        return _mm512_rol_epi32(x, N);
    }
    // VPTERNLOGD's truth tables: w ? x : y, w ^ x ^ y, and the majority.
    DIGLIST_AVX512_INLINE static V Choose(V w, V x, V y) {
        return _mm512_ternarylogic_epi32(w, x, y, 0xCA);
    }
    DIGLIST_AVX512_INLINE static V Parity(V w, V x, V y) {
        return _mm512_ternarylogic_epi32(w, x, y, 0x96);
    }
    DIGLIST_AVX512_INLINE static V Majority(V w, V x, V y) {
        return _mm512_ternarylogic_epi32(w, x, y, 0xE8);
    }
};

#define DIGLIST_LANES DIGLIST_AVX512_INLINE
#include "Sha1TwinLanes.h"
#undef DIGLIST_LANES

}  // namespace

DIGLIST_AVX512 bool Sha1CheckAvx512(const Sha1Suspect* const* suspects, const uint8_t* vectors,
                                    size_t count) {
    return TwinCheck<Avx512Lanes>(suspects, vectors, count);
}

DIGLIST_AVX512 void Sha1FilterAvx512(const unsigned char* blocks, size_t count, uint32_t* masks) {
    Sha1FilterInGroups<kLanes>(blocks, count, masks, FilterSixteen);
}

#endif
