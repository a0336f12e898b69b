// SHA-1 block compression for x86 CPUs without the SHA extensions: the message schedule four
// words at a time with SSSE3, the eighty steps in scalar code. The schedule runs sixteen steps
// ahead of the steps that use it, and the next block's first words are loaded during the last
// steps, so the vector work overlaps the scalar chain instead of adding to it.
#include <utility>

#include "Sha1Compress.h"
#include "Sha1Rounds.h"
#include "Sha1Steps.h"

#if DIGLIST_SHA1_X86

#include <immintrin.h>

// Everything below is inlined into the one entry point, so the working values and the
// schedule registers, indexed only by constants, stay in registers.
#define DIGLIST_SSSE3 DIGLIST_TARGET("ssse3")
#define DIGLIST_SSSE3_INLINE DIGLIST_SSSE3 DIGLIST_ALWAYS_INLINE

namespace {

using sha1_steps::Sha1Working;

template <int N>
DIGLIST_SSSE3_INLINE __m128i Rotl4(__m128i x) {
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

// Schedule words 4i to 4i+3 of a block's first sixteen: 16 bytes, byte order reversed within
// each word.
template <int I>
DIGLIST_SSSE3_INLINE void Load(__m128i* x, uint32_t* wk, const unsigned char* block) {
    const __m128i reverse = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    x[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + I), reverse);
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * I),
                    _mm_add_epi32(x[I], _mm_set1_epi32(static_cast<int>(kSha1RoundConstants[0]))));
}

// Schedule words 4i to 4i+3 for i = 4..19; x[i mod 8] holds words 4i to 4i+3.
template <int I>
DIGLIST_SSSE3_INLINE void Expand(__m128i* x, uint32_t* wk) {
    __m128i w;
    if constexpr (I < 8) {
        // From W[t-3], W[t-8], W[t-14] and W[t-16]. W[t+3] needs W[t] of the same group: its
        // lane is computed with W[t] taken as zero, then corrected by rotl2 of lane 0.
        const __m128i t = _mm_xor_si128(
            _mm_xor_si128(_mm_srli_si128(x[(I - 1) & 7], 4), x[(I - 2) & 7]),
            _mm_xor_si128(_mm_alignr_epi8(x[(I - 3) & 7], x[(I - 4) & 7], 8), x[(I - 4) & 7]));
        w = _mm_xor_si128(Rotl4<1>(t), Rotl4<2>(_mm_slli_si128(t, 12)));
    } else {
        // From word 32 on, W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), which needs
        // no word of its own group.
        w = Rotl4<2>(_mm_xor_si128(
            _mm_xor_si128(_mm_alignr_epi8(x[(I - 1) & 7], x[(I - 2) & 7], 8), x[(I - 4) & 7]),
            _mm_xor_si128(x[(I - 7) & 7], x[I & 7])));
    }
    x[I & 7] = w;
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * I),
                    _mm_add_epi32(w, _mm_set1_epi32(static_cast<int>(kSha1RoundConstants[I / 5]))));
}

// Steps 4g to 4g+3 of this block, with the schedule work placed beside them: group g+4 of
// this block's schedule, or in the last four groups, group g-16 of the next block's (whose
// slots in wk this block has finished with).
template <int G>
DIGLIST_SSSE3_INLINE void Group(Sha1Working& s, __m128i* x, uint32_t* wk,
                                const unsigned char* next) {
    if constexpr (G < 16) {
        Expand<G + 4>(x, wk);
    } else {
        Load<G - 16>(x, wk, next);
    }
    sha1_steps::Step<4 * G, 4, false>(s, wk);
    sha1_steps::Step<4 * G + 1, 4, false>(s, wk);
    sha1_steps::Step<4 * G + 2, 4, false>(s, wk);
    sha1_steps::Step<4 * G + 3, 4, false>(s, wk);
}

template <int... G>
DIGLIST_SSSE3_INLINE void Block(Sha1Working& s, __m128i* x, uint32_t* wk, const unsigned char* next,
                                std::integer_sequence<int, G...>) {
    (Group<G>(s, x, wk, next), ...);
}

// The blocks' steps; with `Chained`, the state after each block is written to the next of
// `chains` too.
template <bool Chained>
DIGLIST_SSSE3_INLINE void Compress(uint32_t* state, const unsigned char* blocks, size_t count,
                                   uint32_t (*chains)[5]) {
    if (count == 0) {
        return;
    }
    alignas(16) uint32_t wk[80];
    __m128i x[8];
    Load<0>(x, wk, blocks);
    Load<1>(x, wk, blocks);
    Load<2>(x, wk, blocks);
    Load<3>(x, wk, blocks);
    Sha1Working s = {state[0], state[1], state[2], state[3], state[4]};
    for (; count > 0; --count, blocks += 64) {
        // The last block preloads itself again rather than reading past the caller's data.
        const unsigned char* next = count > 1 ? blocks + 64 : blocks;
        const Sha1Working start = s;
        Block(s, x, wk, next, std::make_integer_sequence<int, 20>());
        sha1_steps::AddInto(s, start);
        if constexpr (Chained) {
            sha1_steps::Store(s, *chains++);
        }
    }
    sha1_steps::Store(s, state);
}

}  // namespace

DIGLIST_SSSE3 void Sha1CompressSsse3(uint32_t* state, uint32_t* /*workspace*/,
                                     const unsigned char* blocks, size_t count) {
    Compress<false>(state, blocks, count, nullptr);
}

DIGLIST_SSSE3 void Sha1CompressChainedSsse3(uint32_t* state, uint32_t* /*workspace*/,
                                            const unsigned char* blocks, size_t count,
                                            uint32_t (*chains)[5]) {
    Compress<true>(state, blocks, count, chains);
}

#endif
