// Portable SHA-1 block compression: the eighty steps over a sixteen-word workspace.
#include <cstring>

#include "Sha1Compress.h"
#include "Sha1Rounds.h"

namespace {

// Replaces workspace word t by its big-endian reading, byte by byte so that the result does
// not depend on the host's byte order.
inline uint32_t LoadWord(uint32_t* ws, int t) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&ws[t]);
    const uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    ws[t] = w;
    return w;
}

inline uint32_t ExpandWord(uint32_t* ws, int t) {
    const uint32_t w =
        Sha1Rotl(ws[(t + 13) & 15] ^ ws[(t + 8) & 15] ^ ws[(t + 2) & 15] ^ ws[t & 15], 1);
    ws[t & 15] = w;
    return w;
}

inline void StepA(uint32_t* ws, uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z,
                  int t) {
    z += Sha1Rotl(v, 5) + ((w & (x ^ y)) ^ y) + LoadWord(ws, t) + kSha1RoundConstants[0];
    w = Sha1Rotl(w, 30);
}

inline void StepB(uint32_t* ws, uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z,
                  int t) {
    z += Sha1Rotl(v, 5) + ((w & (x ^ y)) ^ y) + ExpandWord(ws, t) + kSha1RoundConstants[0];
    w = Sha1Rotl(w, 30);
}

inline void StepC(uint32_t* ws, uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z,
                  int t) {
    z += Sha1Rotl(v, 5) + (w ^ x ^ y) + ExpandWord(ws, t) + kSha1RoundConstants[1];
    w = Sha1Rotl(w, 30);
}

inline void StepD(uint32_t* ws, uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z,
                  int t) {
    z += Sha1Rotl(v, 5) + (((w | x) & y) | (w & x)) + ExpandWord(ws, t) + kSha1RoundConstants[2];
    w = Sha1Rotl(w, 30);
}

inline void StepE(uint32_t* ws, uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z,
                  int t) {
    z += Sha1Rotl(v, 5) + (w ^ x ^ y) + ExpandWord(ws, t) + kSha1RoundConstants[3];
    w = Sha1Rotl(w, 30);
}

// Five steps with the working values passed rotated one place to the right each time, which
// brings them back to their starting order.
#define DIGLIST_SHA1_FIVE_STEPS(Step, t) \
    Step(ws, a, b, c, d, e, (t));        \
    Step(ws, e, a, b, c, d, (t) + 1);    \
    Step(ws, d, e, a, b, c, (t) + 2);    \
    Step(ws, c, d, e, a, b, (t) + 3);    \
    Step(ws, b, c, d, e, a, (t) + 4)

// The blocks' steps; with `Chained`, the state after each block is written to the next of
// `chains` too.
template <bool Chained>
void Compress(uint32_t* state, uint32_t* workspace, const unsigned char* blocks, size_t count,
              uint32_t (*chains)[5]) {
    uint32_t* ws = workspace;
    for (; count > 0; --count, blocks += 64) {
        // The block is copied so that the caller's memory is only ever read.
        std::memcpy(ws, blocks, 64);

        uint32_t a = state[0];
        uint32_t b = state[1];
        uint32_t c = state[2];
        uint32_t d = state[3];
        uint32_t e = state[4];

        DIGLIST_SHA1_FIVE_STEPS(StepA, 0);
        DIGLIST_SHA1_FIVE_STEPS(StepA, 5);
        DIGLIST_SHA1_FIVE_STEPS(StepA, 10);
        StepA(ws, a, b, c, d, e, 15);
        StepB(ws, e, a, b, c, d, 16);
        StepB(ws, d, e, a, b, c, 17);
        StepB(ws, c, d, e, a, b, 18);
        StepB(ws, b, c, d, e, a, 19);
        DIGLIST_SHA1_FIVE_STEPS(StepC, 20);
        DIGLIST_SHA1_FIVE_STEPS(StepC, 25);
        DIGLIST_SHA1_FIVE_STEPS(StepC, 30);
        DIGLIST_SHA1_FIVE_STEPS(StepC, 35);
        DIGLIST_SHA1_FIVE_STEPS(StepD, 40);
        DIGLIST_SHA1_FIVE_STEPS(StepD, 45);
        DIGLIST_SHA1_FIVE_STEPS(StepD, 50);
        DIGLIST_SHA1_FIVE_STEPS(StepD, 55);
        DIGLIST_SHA1_FIVE_STEPS(StepE, 60);
        DIGLIST_SHA1_FIVE_STEPS(StepE, 65);
        DIGLIST_SHA1_FIVE_STEPS(StepE, 70);
        DIGLIST_SHA1_FIVE_STEPS(StepE, 75);

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        if constexpr (Chained) {
            std::memcpy(*chains++, state, sizeof *chains);
        }
    }
}

}  // namespace

void Sha1CompressPortable(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                          size_t count) {
    Compress<false>(state, workspace, blocks, count, nullptr);
}

void Sha1CompressChainedPortable(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                                 size_t count, uint32_t (*chains)[5]) {
    Compress<true>(state, workspace, blocks, count, chains);
}
