/*
 * Hashes data at once and lets helpers run the collision checks beside it. Absorb takes a free
 * piece from a ring, records the check's input in it while hashing, and hands it over; without a
 * free piece or a helper the check runs here. The pieces in flight are the count_ slots from
 * first_ on, oldest first. A verdict reaches the engine when a full ring gives up its oldest
 * piece, or else in Settle, so the result is complete only after Settle.
 */
#include "SidePieces.h"

#include <new>

#include "Platform.h"
#include "Sha1.h"

void SidePieces::Absorb(Sha1& engine, const unsigned char* data, uint32_t length) {
    SideChecks::Piece* piece = nullptr;
    if (Sha1::kDetectsCollisions && side_ != nullptr && side_->HasHelpers()) {
        piece = FreePiece(engine);
    }
    if (piece == nullptr) {
        engine.Update(data, length);
        return;
    }
    engine.UpdateUnchecked(data, length, &piece->check);
    // Only a piece that was handed over counts as in flight; otherwise its slot stays free for the
    // next call.
    if (side_->Hand(piece)) {
        ++count_;
    } else {
        // The helper went to other work meanwhile: checked here after all.
        engine.AddVerdict(piece->check.Run());
    }
}

SideChecks::Piece* SidePieces::FreePiece(Sha1& engine) {
    if (ring_ == nullptr) {
        if (noRoom_) {
            return nullptr;
        }
        ring_.reset(new (std::nothrow) SideChecks::Piece[kRing]);
        // All or nothing: one failed Reserve drops the whole ring, and noRoom_ keeps later calls
        // from trying again.
        for (size_t k = 0; ring_ != nullptr && k < kRing; ++k) {
            if (!ring_[k].check.Reserve(kPieceBytes)) {
                ring_.reset();
            }
        }
        if (ring_ == nullptr) {
            noRoom_ = true;
            return nullptr;
        }
    }
    if (count_ == kRing) {
        SideChecks::Piece& oldest = ring_[first_];
        const bool takenBack = side_->TakeBack(&oldest);
        // Neither taken back nor done, so a helper still has it: null makes Absorb check this data
        // itself.
        if (!takenBack && !side_->Done(&oldest, false)) {
            return nullptr;
        }
        // Out of the ring before its check reads the window: a fault there leaves none in
        // flight that no helper has.
        first_ = (first_ + 1) % kRing;
        --count_;
        if (takenBack) {
            // No helper came for it: checked here, where the caller reads the window.
            engine.AddVerdict(oldest.check.Run());
        } else {
            AddHelpersVerdict(engine, oldest);
        }
    }
    // After a full ring this is the slot just emptied: with 4 slots and first_ 1, first_ becomes 2
    // and count_ 3, and (2 + 3) % 4 is 1.
    return &ring_[(first_ + count_) % kRing];
}

void SidePieces::AddHelpersVerdict(Sha1& engine, const SideChecks::Piece& piece) {
    engine.AddVerdict(piece.found);
    // Kept until Settle, which reports it once for all the pieces.
    faulted_ = faulted_ || piece.faulted;
}

bool SidePieces::Settle(Sha1& engine, bool wanted) {
    if (count_ > 0) {
        SideChecks::Watched(SideChecks::kSettles, nullptr);
    }
    // Each piece leaves the ring even when the result is not wanted, as a helper may still be
    // reading its window. Those taken back are then dropped unchecked.
    for (; count_ > 0; --count_, first_ = (first_ + 1) % kRing) {
        SideChecks::Piece& piece = ring_[first_];
        if (side_->TakeBack(&piece)) {
            bool found = false;
            if (wanted && !faulted_) {
                faulted_ = !SideChecks::RunGuarded(piece.check, &found);
                engine.AddVerdict(found);
            }
        } else {
            side_->Done(&piece, true);
            if (wanted) {
                AddHelpersVerdict(engine, piece);
            }
        }
    }
    const bool faulted = faulted_;
    // Cleared before the early return too, so that a fault does not carry over into the next use.
    faulted_ = false;
    if (!wanted) {
        return false;
    }
    if (faulted) {
        SetLastError(ERROR_READ_FAULT);
    }
    return !faulted;
}
