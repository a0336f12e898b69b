// SHA-1 block compression with the ARMv8 crypto extension: four steps per SHA1C, SHA1P or
// SHA1M, the next group's E from SHA1H, the message schedule with SHA1SU0 and SHA1SU1.
//
// The build compiles this file alone for ARMv8 with the crypto extension (src/digest's
// CMakeLists.txt) instead of marking the functions, as the x86 backends are: Clang before 16
// declares these intrinsics only in a file built so. That carries no instruction the CPU may
// lack into the generic code, as a wider x86 flag could: compilers emit the crypto
// instructions for their intrinsics alone, never for plain code.
#include "Sha1Compress.h"

#if DIGLIST_SHA1_ARMV8

#include <arm_neon.h>

#include "Sha1Rounds.h"

namespace {

// Four steps, G = 0..19 counting groups of four. `cur` holds this group's message words and
// becomes those of group G+4, which it derives with the words of the groups G+1, G+2 and G+3;
// `e` is E of the group's first step and becomes that of the next group's.
template <int G>
inline void Group(uint32x4_t& abcd, uint32_t& e, uint32x4_t& cur, uint32x4_t next1,
                  uint32x4_t next2, uint32x4_t next3) {
    const uint32x4_t wk = vaddq_u32(cur, vdupq_n_u32(kSha1RoundConstants[G / 5]));
    // E of the next group is this group's A rotated left by 30.
    const uint32_t nextE = vsha1h_u32(vgetq_lane_u32(abcd, 0));
    if (G < 5) {
        abcd = vsha1cq_u32(abcd, e, wk);
    } else if (G < 10 || G >= 15) {
        abcd = vsha1pq_u32(abcd, e, wk);
    } else {
        abcd = vsha1mq_u32(abcd, e, wk);
    }
    e = nextE;
    if (G < 16) {
        cur = vsha1su1q_u32(vsha1su0q_u32(cur, next1, next2), next3);
    }
}

// Groups G..G+3; the roles of the four message registers repeat with period four.
#define DIGLIST_SHA1_FOUR_GROUPS(G)          \
    Group<(G)>(abcd, e, m0, m1, m2, m3);     \
    Group<(G) + 1>(abcd, e, m1, m2, m3, m0); \
    Group<(G) + 2>(abcd, e, m2, m3, m0, m1); \
    Group<(G) + 3>(abcd, e, m3, m0, m1, m2)

// One 16-byte piece of a block as four big-endian words.
inline uint32x4_t LoadWords(const unsigned char* p) {
    return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
}

// The blocks' steps; with `Chained`, the state after each block is written to the next of
// `chains` too, off the steps' chain of dependences.
template <bool Chained>
inline __attribute__((always_inline)) void Compress(uint32_t* state, const unsigned char* blocks,
                                                    size_t count, uint32_t (*chains)[5]) {
    // A in lane 0, as the instructions take it.
    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];

    for (; count > 0; --count, blocks += 64) {
        const uint32x4_t abcdStart = abcd;
        const uint32_t eStart = e;
        uint32x4_t m0 = LoadWords(blocks);
        uint32x4_t m1 = LoadWords(blocks + 16);
        uint32x4_t m2 = LoadWords(blocks + 32);
        uint32x4_t m3 = LoadWords(blocks + 48);

        DIGLIST_SHA1_FOUR_GROUPS(0);
        DIGLIST_SHA1_FOUR_GROUPS(4);
        DIGLIST_SHA1_FOUR_GROUPS(8);
        DIGLIST_SHA1_FOUR_GROUPS(12);
        DIGLIST_SHA1_FOUR_GROUPS(16);

        abcd = vaddq_u32(abcd, abcdStart);
        e += eStart;
        if constexpr (Chained) {
            vst1q_u32(*chains, abcd);
            (*chains)[4] = e;
            ++chains;
        }
    }

    vst1q_u32(state, abcd);
    state[4] = e;
}

}  // namespace

void Sha1CompressArmv8(uint32_t* state, uint32_t* /*workspace*/, const unsigned char* blocks,
                       size_t count) {
    Compress<false>(state, blocks, count, nullptr);
}

void Sha1CompressChainedArmv8(uint32_t* state, uint32_t* /*workspace*/, const unsigned char* blocks,
                              size_t count, uint32_t (*chains)[5]) {
    Compress<true>(state, blocks, count, chains);
}

#endif
