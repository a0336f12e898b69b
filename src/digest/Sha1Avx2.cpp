// SHA-1 block compression for x86 CPUs with AVX2 and BMI but without the SHA extensions: the
// message schedules of two blocks at once, one per 128-bit lane, and the eighty steps of each
// block in scalar code (with BMI's rotations and ANDN). The schedule of the next pair of
// blocks is computed among the steps of the current pair, so the vector work overlaps the
// scalar chain instead of adding to it.
#include <utility>

#include "Sha1Compress.h"
#include "Sha1Rounds.h"
#include "Sha1Steps.h"

#if DIGLIST_SHA1_X86

#include <immintrin.h>

#define DIGLIST_AVX2 DIGLIST_TARGET("avx2,bmi,bmi2")
// Everything below is inlined into the one entry point, so the values indexed by constants
// stay in registers.
#define DIGLIST_AVX2_INLINE DIGLIST_AVX2 DIGLIST_ALWAYS_INLINE

namespace {

using sha1_steps::Sha1Working;

// W[t] + K of a pair of blocks: group i (steps 4i to 4i+3) at words 8i to 8i+3 for the first
// block and 8i+4 to 8i+7 for the second, as one 256-bit store leaves them.
constexpr int kPairWords = 160;

template <int N>
DIGLIST_AVX2_INLINE __m256i Rotl8(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

DIGLIST_AVX2_INLINE void Store(uint32_t* wk, int group, __m256i w, uint32_t k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * group),
                       _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(k))));
}

// Schedule group I of a pair; x[i mod 8] holds the words 4i to 4i+3 of both blocks. The
// byte shifts and ALIGNR work within each lane, so each block's words stay in its own lane.
template <int I>
DIGLIST_AVX2_INLINE void Schedule(__m256i* x, uint32_t* wk, const unsigned char* first,
                                  const unsigned char* second) {
    if constexpr (I < 4) {
        // Words 0 to 15: the blocks' bytes, byte order reversed within each word.
        const __m256i reverse =
            _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8,
                            9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first) + I)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(second) + I), 1);
        x[I] = _mm256_shuffle_epi8(bytes, reverse);
    } else if constexpr (I < 8) {
        // From W[t-3], W[t-8], W[t-14] and W[t-16]. W[t+3] needs W[t] of the same group: its
        // lane is computed with W[t] taken as zero, then corrected by rotl2 of lane 0.
        const __m256i t =
            _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_si256(x[(I - 1) & 7], 4), x[(I - 2) & 7]),
                             _mm256_xor_si256(_mm256_alignr_epi8(x[(I - 3) & 7], x[(I - 4) & 7], 8),
                                              x[(I - 4) & 7]));
        x[I & 7] = _mm256_xor_si256(Rotl8<1>(t), Rotl8<2>(_mm256_slli_si256(t, 12)));
    } else {
        // From word 32 on, W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), which needs
        // no word of its own group.
        x[I & 7] = Rotl8<2>(_mm256_xor_si256(
            _mm256_xor_si256(_mm256_alignr_epi8(x[(I - 1) & 7], x[(I - 2) & 7], 8), x[(I - 4) & 7]),
            _mm256_xor_si256(x[(I - 7) & 7], x[I & 7])));
    }
    Store(wk, I, x[I & 7], kSha1RoundConstants[I / 5]);
}

template <int... I>
DIGLIST_AVX2_INLINE void SchedulePair(__m256i* x, uint32_t* wk, const unsigned char* first,
                                      const unsigned char* second,
                                      std::integer_sequence<int, I...>) {
    (Schedule<I>(x, wk, first, second), ...);
}

// Steps 4g to 4g+3 of the block in lane `Lane`, and on every second group one group of the
// next pair's schedule, from `FirstGroup` on.
template <int Lane, int FirstGroup, int G>
DIGLIST_AVX2_INLINE void Group(Sha1Working& s, const uint32_t* wk, __m256i* x, uint32_t* nextWk,
                               const unsigned char* first, const unsigned char* second) {
    if constexpr (G % 2 == 0) {
        Schedule<FirstGroup + G / 2>(x, nextWk, first, second);
    }
    const uint32_t* lane = wk + 4 * Lane;
    sha1_steps::Step<4 * G, 8, true>(s, lane);
    sha1_steps::Step<4 * G + 1, 8, true>(s, lane);
    sha1_steps::Step<4 * G + 2, 8, true>(s, lane);
    sha1_steps::Step<4 * G + 3, 8, true>(s, lane);
}

// One block's eighty steps, added into the state at the end.
template <int Lane, int FirstGroup, int... G>
DIGLIST_AVX2_INLINE void Block(Sha1Working& s, const uint32_t* wk, __m256i* x, uint32_t* nextWk,
                               const unsigned char* first, const unsigned char* second,
                               std::integer_sequence<int, G...>) {
    const Sha1Working start = s;
    (Group<Lane, FirstGroup, G>(s, wk, x, nextWk, first, second), ...);
    sha1_steps::AddInto(s, start);
}

// The blocks' steps; with `Chained`, the state after each block is written to the next of
// `chains` too.
template <bool Chained>
DIGLIST_AVX2_INLINE void Compress(uint32_t* state, const unsigned char* blocks, size_t count,
                                  uint32_t (*chains)[5]) {
    if (count == 0) {
        return;
    }
    alignas(32) uint32_t wk[2][kPairWords];
    __m256i x[8];
    // A missing second block of a pair is stood in for by the first: the schedule reads only
    // the caller's blocks, and the extra lane's result is never used.
    SchedulePair(x, wk[0], blocks, count > 1 ? blocks + 64 : blocks,
                 std::make_integer_sequence<int, 20>());
    Sha1Working s = {state[0], state[1], state[2], state[3], state[4]};
    for (int current = 0;; current ^= 1) {
        const unsigned char* first = count > 2 ? blocks + 128 : blocks;
        const unsigned char* second = count > 3 ? blocks + 192 : first;
        uint32_t* next = wk[current ^ 1];
        Block<0, 0>(s, wk[current], x, next, first, second, std::make_integer_sequence<int, 20>());
        if constexpr (Chained) {
            sha1_steps::Store(s, *chains++);
        }
        if (count == 1) {
            break;
        }
        Block<1, 10>(s, wk[current], x, next, first, second, std::make_integer_sequence<int, 20>());
        if constexpr (Chained) {
            sha1_steps::Store(s, *chains++);
        }
        count -= 2;
        if (count == 0) {
            break;
        }
        blocks += 128;
    }
    sha1_steps::Store(s, state);
}

}  // namespace

DIGLIST_AVX2 void Sha1CompressAvx2(uint32_t* state, uint32_t* /*workspace*/,
                                   const unsigned char* blocks, size_t count) {
    Compress<false>(state, blocks, count, nullptr);
}

DIGLIST_AVX2 void Sha1CompressChainedAvx2(uint32_t* state, uint32_t* /*workspace*/,
                                          const unsigned char* blocks, size_t count,
                                          uint32_t (*chains)[5]) {
    Compress<true>(state, blocks, count, chains);
}

#endif
