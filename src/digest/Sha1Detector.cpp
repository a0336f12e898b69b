// The collision detector's run over a caller's blocks: the filter a run of blocks at a time,
// the backend compressing every block and each suspect alone so that its chaining values are at
// hand, and the suspects gathered over runs, so that each vector's check takes many at once.
#include "Sha1Detector.h"

#include <cstring>

#include "Sha1DetectorBackend.h"
#include "Sha1DisturbanceVectors.h"

bool Sha1CheckSuspects(const Sha1DetectorBackend& detector, const Sha1Suspect* suspects,
                       size_t count) {
    // Lanes of each of the two recompression steps: a suspect and one vector of its mask each.
    constexpr size_t kMostLanes = 16;
    const size_t lanes = detector.lanes < kMostLanes ? detector.lanes : kMostLanes;
    for (int step : kSha1RecompressionSteps) {
        const Sha1Suspect* along[kMostLanes];
        uint8_t vectors[kMostLanes];
        size_t gathered = 0;
        for (size_t k = 0; k < count; ++k) {
            for (uint32_t mask = suspects[k].vectors; mask != 0; mask &= mask - 1) {
                uint8_t vector = 0;
                while ((mask >> vector & 1) == 0) {
                    ++vector;
                }
                if (kSha1VectorSteps[vector] != step) {
                    continue;
                }
                along[gathered] = &suspects[k];
                vectors[gathered++] = vector;
                if (gathered == lanes) {
                    if (detector.check(along, vectors, gathered)) {
                        return true;
                    }
                    gathered = 0;
                }
            }
        }
        // One or two suspects cost less one at a time in plain code than in a vector's lanes,
        // most of them idle.
        constexpr size_t kFewSuspects = 2;
        const Sha1CheckFn check = gathered <= kFewSuspects ? Sha1CheckPortable : detector.check;
        if (gathered > 0 && check(along, vectors, gathered)) {
            return true;
        }
    }
    return false;
}

namespace {

/// The filter over `count` blocks, kRun at a time, then Sha1CheckSuspects for the suspects of
/// kRuns runs together; `chains(k, suspect)` gives block k's chaining values to its suspect.
template <size_t kRun, size_t kRuns, typename Chains>
bool CheckRuns(const Sha1DetectorBackend& detector, const unsigned char* blocks, size_t count,
               Chains chains) {
    constexpr size_t kSuspects = kRuns * kRun;
    uint32_t masks[kRun];
    Sha1Suspect suspects[kSuspects];
    size_t suspected = 0;
    for (size_t done = 0; done < count;) {
        const size_t run = count - done < kRun ? count - done : kRun;
        detector.filter(blocks + 64 * done, run, masks);
        for (size_t k = 0; k < run; ++k) {
            if (masks[k] != 0) {
                Sha1Suspect& suspect = suspects[suspected++];
                suspect.block = blocks + 64 * (done + k);
                chains(done + k, &suspect);
                suspect.vectors = masks[k];
            }
        }
        done += run;
        if (suspected > kSuspects - kRun || done == count) {
            if (Sha1CheckSuspects(detector, suspects, suspected)) {
                return true;
            }
            suspected = 0;
        }
    }
    return false;
}

}  // namespace

bool Sha1CheckBlocks(const Sha1DetectorBackend& detector, const unsigned char* blocks,
                     const uint32_t (*chains)[2][5], size_t count) {
    // The engine's held blocks, at most sixteen: one run.
    return CheckRuns<16, 1>(detector, blocks, count, [chains](size_t k, Sha1Suspect* suspect) {
        std::memcpy(suspect->input, chains[k][0], sizeof suspect->input);
        std::memcpy(suspect->output, chains[k][1], sizeof suspect->output);
    });
}

bool Sha1CheckChained(const Sha1DetectorBackend& detector, const unsigned char* blocks,
                      const uint32_t (*chains)[5], size_t count) {
    // As Sha1CompressDetecting gathers them.
    return CheckRuns<64, 4>(detector, blocks, count, [chains](size_t k, Sha1Suspect* suspect) {
        std::memcpy(suspect->input, chains[k], sizeof suspect->input);
        std::memcpy(suspect->output, chains[k + 1], sizeof suspect->output);
    });
}

bool Sha1CompressDetecting(const Sha1Backend& backend, const Sha1DetectorBackend& detector,
                           uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                           size_t count) {
    // Blocks filtered at a time: their masks fit on the stack, and the blocks are still in the
    // first-level cache when they are compressed. The suspects of several runs are checked
    // together, since a vector's check takes as many as its backend's lanes at once.
    constexpr size_t kRun = 64;
    constexpr size_t kSuspects = 4 * kRun;
    uint32_t masks[kRun];
    Sha1Suspect suspects[kSuspects];
    size_t suspected = 0;
    bool found = false;
    while (count > 0) {
        const size_t run = count < kRun ? count : kRun;
        detector.filter(blocks, run, masks);
        size_t done = 0;
        for (size_t k = 0; k < run; ++k) {
            if (masks[k] != 0) {
                Sha1Suspect& suspect = suspects[suspected++];
                backend.compress(state, workspace, blocks + 64 * done, k - done);
                std::memcpy(suspect.input, state, sizeof suspect.input);
                backend.compress(state, workspace, blocks + 64 * k, 1);
                std::memcpy(suspect.output, state, sizeof suspect.output);
                suspect.block = blocks + 64 * k;
                suspect.vectors = masks[k];
                done = k + 1;
            }
        }
        backend.compress(state, workspace, blocks + 64 * done, run - done);
        blocks += 64 * run;
        count -= run;
        if (suspected > kSuspects - kRun || count == 0) {
            found |= Sha1CheckSuspects(detector, suspects, suspected);
            suspected = 0;
        }
    }
    return found;
}
