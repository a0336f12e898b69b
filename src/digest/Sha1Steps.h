// The scalar SHA-1 step of the x86 backends that compute the message schedule with vector
// instructions: it takes W[t] + K for its step from a table. Plain (untargeted) code, inlined
// into each backend and compiled there with that backend's instruction set.
#pragma once

#include <cstdint>

#include "Sha1Compress.h"
#include "Sha1Rounds.h"

#if DIGLIST_SHA1_X86

#define DIGLIST_ALWAYS_INLINE inline __attribute__((always_inline))

namespace sha1_steps {

// Makes the value opaque to the optimiser at this point, without emitting an instruction.
DIGLIST_ALWAYS_INLINE void Keep(uint32_t& value) { __asm__("" : "+r"(value)); }

/// The five working values a to e, as separate variables: kept apart, rather than in an
/// array, they stay in registers and out of the compiler's vectoriser.
struct Sha1Working {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
    uint32_t e;
};

template <int K>
DIGLIST_ALWAYS_INLINE uint32_t& Value(Sha1Working& s) {
    if constexpr (K == 0) {
        return s.a;
    } else if constexpr (K == 1) {
        return s.b;
    } else if constexpr (K == 2) {
        return s.c;
    } else if constexpr (K == 3) {
        return s.d;
    } else {
        return s.e;
    }
}

/// Adds the working values at the end of a block into the chaining state.
DIGLIST_ALWAYS_INLINE void AddInto(Sha1Working& s, const Sha1Working& start) {
    s.a += start.a;
    s.b += start.b;
    s.c += start.c;
    s.d += start.d;
    s.e += start.e;
}

/// Writes the working values to a state's five words.
DIGLIST_ALWAYS_INLINE void Store(const Sha1Working& s, uint32_t* state) {
    state[0] = s.a;
    state[1] = s.b;
    state[2] = s.c;
    state[3] = s.d;
    state[4] = s.e;
}

/// Step T of a block whose W[t] + K values stand in `wk`, four per group, with consecutive
/// groups `Stride` words apart. The five working values rotate one place to the right per
/// step, so step T's v, w, x, y, z are the values (k - T) mod 5 for k = 0..4. `Bmi` tells
/// that the caller's instruction set has ANDN, which changes the cheapest form of the choice
/// and the majority (the forms below are the ones that measured fastest either way).
template <int T, int Stride, bool Bmi>
DIGLIST_ALWAYS_INLINE void Step(Sha1Working& s, const uint32_t* wk) {
    const uint32_t v = Value<(5 - T % 5) % 5>(s);
    uint32_t& w = Value<(6 - T % 5) % 5>(s);
    const uint32_t x = Value<(7 - T % 5) % 5>(s);
    const uint32_t y = Value<(8 - T % 5) % 5>(s);
    uint32_t& z = Value<(9 - T % 5) % 5>(s);
    // The sum is built in the order its terms become ready: W + K and z long before, the
    // step function of w, x and y next, the rotation of v (the previous step's result) last,
    // so that a step adds only a rotation and an addition to the chain through v. Each empty
    // asm fixes the order against the compiler's reassociation. The two terms of the choice
    // and of the majority share no bit, so they can be added one by one.
    z += wk[Stride * (T / 4) + T % 4];
    Keep(z);
    if constexpr (T < 20) {
        if constexpr (Bmi) {
            z += y & ~w;
            Keep(z);
            z += w & x;
        } else {
            z += (w & (x ^ y)) ^ y;
        }
    } else if constexpr (T >= 40 && T < 60) {
        if constexpr (Bmi) {
            z += w & x;
            Keep(z);
            z += y & (w ^ x);
        } else {
            z += x & y;
            Keep(z);
            z += w & (x ^ y);
        }
    } else {
        z += w ^ x ^ y;
    }
    Keep(z);
    z += Sha1Rotl(v, 5);
    w = Sha1Rotl(w, 30);
}

}  // namespace sha1_steps

#endif
