// One digesting thread's side of SideChecks: the pieces of the file it digests whose checks it
// has handed to helpers, in a ring, and the verdicts it gathers from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "SideChecks.h"

class Sha1;

class SidePieces {
public:
    /// The bytes of a piece a helper checks at a time: its chaining values (a fifth of that)
    /// and its bytes stay in the caches the two threads share until the helper reads them.
    static constexpr uint32_t kPieceBytes = 1u << 20;
    /// Files from this size on have their pieces checked beside the digest when a helper is
    /// there: below it, a file mapped is about one piece, whose hand-over costs what it saves
    /// (docs/benchmarks.md).
    static constexpr uint64_t kFileBytesFrom = uint64_t{2} << 20;

    /// `side`, where the pieces go: null, none goes anywhere.
    explicit SidePieces(SideChecks* side = nullptr) : side_(side) {}
    /// Every piece must have been settled.
    ~SidePieces() = default;

    void Attach(SideChecks* side) { side_ = side; }

    /// Absorbs a piece of at most kPieceBytes into `engine`: its check handed to a helper when
    /// one is free, else checked here as Update checks it. The bytes must stay readable until
    /// Settle; a read fault in them jumps out of this call as out of Update (nothing here then
    /// holds a lock or owns memory).
    void Absorb(Sha1& engine, const unsigned char* data, uint32_t length);
    /// Settles every piece handed over: those no helper has taken are taken back and checked
    /// here, those a helper runs waited for, and each verdict given to `engine`; after it no helper
    /// reads the pieces' bytes. False, with the last error ERROR_READ_FAULT, when a check's read of
    /// them faulted. Without `wanted` (the digest has failed), nothing is checked or given to
    /// the engine, and the last error is left alone; only the helpers are waited for.
    bool Settle(Sha1& engine, bool wanted);

private:
    SidePieces(const SidePieces&) = delete;
    SidePieces& operator=(const SidePieces&) = delete;

    /// The next piece of the ring, free: the oldest taken back or settled when the ring is
    /// full. Null when there is none (no memory, or the oldest is still being checked).
    SideChecks::Piece* FreePiece(Sha1& engine);
    /// Adds to the engine the verdict, and to the window the read fault, of a piece a helper
    /// has checked.
    void AddHelpersVerdict(Sha1& engine, const SideChecks::Piece& piece);

    static constexpr size_t kRing = 4;

    SideChecks* side_;
    std::unique_ptr<SideChecks::Piece[]> ring_;  // made at the first hand-over
    bool noRoom_ = false;                        // it could not be made
    size_t first_ = 0;                           // the oldest piece handed over
    size_t count_ = 0;                           // pieces handed over, not settled
    bool faulted_ = false;                       // a helper's read faulted
};
