// The collision detector's run over a caller's blocks, and its second stage: a block that
// passed the filter is compressed with the eighty steps in software, keeping the working state
// before each step a check can start from; each vector's check runs the block's twin (its
// message with the vector's difference) from there, back to the twin's chaining value and
// forward to its output.
#include "Sha1Detector.h"

#include <array>
#include <cstring>

#include "Sha1DisturbanceVectors.h"
#include "Sha1Rounds.h"

namespace {

/// What the check of one vector needs: its message difference and which kept state it starts
/// from.
struct VectorCheck {
    std::array<uint32_t, 80> difference;
    int kept;
};

constexpr std::array<VectorCheck, kSha1VectorCount> MakeChecks() {
    std::array<VectorCheck, kSha1VectorCount> checks{};
    for (size_t d = 0; d < kSha1VectorCount; ++d) {
        checks[d].difference = Sha1MessageDifference(kSha1DisturbanceVectors[d]);
        const int step = Sha1RecompressionStep(kSha1DisturbanceVectors[d]);
        checks[d].kept = step == kSha1RecompressionSteps[0] ? 0 : 1;
    }
    return checks;
}

constexpr std::array<VectorCheck, kSha1VectorCount> kChecks = MakeChecks();

constexpr bool EveryVectorHasAStep() {
    for (const Sha1DisturbanceVector& dv : kSha1DisturbanceVectors) {
        if (Sha1RecompressionStep(dv) == 0) {
            return false;
        }
    }
    return true;
}
static_assert(EveryVectorHasAStep(), "every vector's check starts from a kept state");
static_assert(std::size(kSha1RecompressionSteps) == 2, "two states kept");

inline uint32_t StepFunction(int t, uint32_t b, uint32_t c, uint32_t d) {
    if (t < 20) {
        return (b & (c ^ d)) ^ d;
    }
    if (t >= 40 && t < 60) {
        return ((b | c) & d) | (b & c);
    }
    return b ^ c ^ d;
}

/// The working state a, b, c, d, e before a step.
struct Working {
    uint32_t v[5];
};

/// Steps `from` to `to` - 1 forward.
inline void Forward(Working& s, const uint32_t* w, int from, int to) {
    uint32_t a = s.v[0], b = s.v[1], c = s.v[2], d = s.v[3], e = s.v[4];
    for (int t = from; t < to; ++t) {
        const uint32_t next =
            Sha1Rotl(a, 5) + StepFunction(t, b, c, d) + e + kSha1RoundConstants[t / 20] + w[t];
        e = d;
        d = c;
        c = Sha1Rotl(b, 30);
        b = a;
        a = next;
    }
    s = {{a, b, c, d, e}};
}

/// Steps `from` - 1 down to `to` undone, from the state before step `from` to the one before
/// step `to`.
inline void Backward(Working& s, const uint32_t* w, int from, int to) {
    uint32_t a = s.v[0], b = s.v[1], c = s.v[2], d = s.v[3], e = s.v[4];
    for (int t = from - 1; t >= to; --t) {
        const uint32_t before = a;
        a = b;
        b = Sha1Rotl(c, 2);
        c = d;
        d = e;
        e = before - Sha1Rotl(a, 5) - StepFunction(t, b, c, d) - kSha1RoundConstants[t / 20] -
            w[t];
    }
    s = {{a, b, c, d, e}};
}

}  // namespace

bool Sha1CompressChecked(uint32_t* state, const unsigned char* block, uint32_t vectors) {
    uint32_t w[80];
    Sha1Schedule(block, w, 79);

    Working s;
    std::memcpy(s.v, state, sizeof s.v);
    Working kept[2];
    int done = 0;
    for (int k = 0; k < 2; ++k) {
        Forward(s, w, done, kSha1RecompressionSteps[k]);
        done = kSha1RecompressionSteps[k];
        kept[k] = s;
    }
    Forward(s, w, done, 80);
    for (int k = 0; k < 5; ++k) {
        state[k] += s.v[k];
    }

    bool found = false;
    for (size_t d = 0; d < kSha1VectorCount && !found; ++d) {
        if ((vectors >> d & 1) == 0) {
            continue;
        }
        const VectorCheck& check = kChecks[d];
        uint32_t twin[80];
        for (int t = 0; t < 80; ++t) {
            twin[t] = w[t] ^ check.difference[t];
        }
        const int step = kSha1RecompressionSteps[check.kept];
        Working input = kept[check.kept];
        Working output = kept[check.kept];
        Backward(input, twin, step, 0);
        Forward(output, twin, step, 80);
        uint32_t differs = 0;
        for (int k = 0; k < 5; ++k) {
            differs |= (input.v[k] + output.v[k]) ^ state[k];
        }
        found = differs == 0;
    }
    return found;
}

bool Sha1CompressDetecting(const Sha1Backend& backend, const Sha1Filter& filter, uint32_t* state,
                           uint32_t* workspace, const unsigned char* blocks, size_t count) {
    // Blocks filtered at a time: their masks fit on the stack, and the blocks are still in the
    // first-level cache when they are compressed.
    constexpr size_t kRun = 64;
    uint32_t masks[kRun];
    bool found = false;
    while (count > 0) {
        const size_t run = count < kRun ? count : kRun;
        filter.filter(blocks, run, masks);
        size_t done = 0;
        for (size_t k = 0; k < run; ++k) {
            if (masks[k] != 0) {
                backend.compress(state, workspace, blocks + 64 * done, k - done);
                found |= Sha1CompressChecked(state, blocks + 64 * k, masks[k]);
                done = k + 1;
            }
        }
        backend.compress(state, workspace, blocks + 64 * done, run - done);
        blocks += 64 * run;
        count -= run;
    }
    return found;
}
