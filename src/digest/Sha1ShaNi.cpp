// SHA-1 block compression with the x86 SHA extensions: four steps per SHA1RNDS4, the message
// schedule with SHA1MSG1, SHA1MSG2 and XOR.
#include "Sha1Compress.h"

#if DIGLIST_SHA1_X86

#include <immintrin.h>

#define DIGLIST_SHA_NI DIGLIST_TARGET("sha,sse4.1,ssse3")

namespace {

// Four steps, G = 0..19 counting groups of four. `cur` holds the message words of this group;
// `next`, `prev` and `prev2` are the words of the groups G+1, G-1 and G-2 (mod 4), which the
// schedule advances on the way. `in` gets the E value and carries it into the steps, `out`
// keeps this group's starting ABCD, from which the next group derives its E.
template <int G>
DIGLIST_SHA_NI inline void Group(__m128i& abcd, __m128i& in, __m128i& out, __m128i cur,
                                 __m128i& next, __m128i& prev, __m128i& prev2) {
    if (G == 0) {
        in = _mm_add_epi32(in, cur);
    } else {
        in = _mm_sha1nexte_epu32(in, cur);
    }
    out = abcd;
    if (G >= 3 && G <= 18) {
        next = _mm_sha1msg2_epu32(next, cur);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, in, G / 5);
    if (G >= 1 && G <= 16) {
        prev = _mm_sha1msg1_epu32(prev, cur);
    }
    if (G >= 2 && G <= 17) {
        prev2 = _mm_xor_si128(prev2, cur);
    }
}

// Groups G..G+3; the roles of the four message registers repeat with period four.
#define DIGLIST_SHA1_FOUR_GROUPS(G)               \
    Group<(G)>(abcd, e0, e1, m0, m1, m3, m2);     \
    Group<(G) + 1>(abcd, e1, e0, m1, m2, m0, m3); \
    Group<(G) + 2>(abcd, e0, e1, m2, m3, m1, m0); \
    Group<(G) + 3>(abcd, e1, e0, m3, m0, m2, m1)

// The blocks' steps; with `Chained`, the state after each block is written to the next of
// `chains` too, off the steps' chain of dependences.
template <bool Chained>
DIGLIST_SHA_NI inline __attribute__((always_inline)) void Compress(uint32_t* state,
                                                                   const unsigned char* blocks,
                                                                   size_t count,
                                                                   uint32_t (*chains)[5]) {
    // Byte order of each 16-byte load reversed: big-endian words, word 0 in the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);

    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    __m128i e1;

    for (; count > 0; --count, blocks += 64) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e0;
        const __m128i* p = reinterpret_cast<const __m128i*>(blocks);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p), reverse);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), reverse);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), reverse);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), reverse);

        DIGLIST_SHA1_FOUR_GROUPS(0);
        DIGLIST_SHA1_FOUR_GROUPS(4);
        DIGLIST_SHA1_FOUR_GROUPS(8);
        DIGLIST_SHA1_FOUR_GROUPS(12);
        DIGLIST_SHA1_FOUR_GROUPS(16);

        // The last group left its starting ABCD in e0; E of the block's end derives from it.
        e0 = _mm_sha1nexte_epu32(e0, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
        if constexpr (Chained) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(*chains), _mm_shuffle_epi32(abcd, 0x1B));
            (*chains)[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
            ++chains;
        }
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace

DIGLIST_SHA_NI void Sha1CompressShaNi(uint32_t* state, uint32_t* /*workspace*/,
                                      const unsigned char* blocks, size_t count) {
    Compress<false>(state, blocks, count, nullptr);
}

DIGLIST_SHA_NI void Sha1CompressChainedShaNi(uint32_t* state, uint32_t* /*workspace*/,
                                             const unsigned char* blocks, size_t count,
                                             uint32_t (*chains)[5]) {
    Compress<true>(state, blocks, count, chains);
}

#endif
