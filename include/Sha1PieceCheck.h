// The collision check of a piece of a message that an engine compressed without checking it
// (Sha1::UpdateUnchecked): the piece's whole blocks, where the caller keeps them, and the
// chaining value before and after each, which the engine wrote here as it compressed them. It
// runs on any thread, while the blocks are still readable; its verdict goes back into the
// engine with Sha1::AddVerdict before Final.
#pragma once

#include <cstddef>
#include <cstdint>

class Sha1PieceCheck {
public:
    Sha1PieceCheck() = default;
    ~Sha1PieceCheck();

    /// Room for the chaining values of a piece of up to `bytes` bytes: false, with none, when
    /// there is no memory for them.
    bool Reserve(uint32_t bytes);
    /// The most bytes of a piece that the room takes.
    uint64_t Room() const { return uint64_t{64} * room_; }

    /// The bytes the check reads: the piece's whole blocks, in the caller's memory. Empty when
    /// the engine left nothing to check.
    const unsigned char* Data() const { return blocks_; }
    size_t Length() const { return 64 * count_; }

    /// Whether one of the blocks is a near-collision block of a collision attack, as the
    /// engine's own check would have found it; reads the blocks and the chaining values only.
    bool Run() const;

private:
    Sha1PieceCheck(const Sha1PieceCheck&) = delete;
    Sha1PieceCheck& operator=(const Sha1PieceCheck&) = delete;

    friend class Sha1;

    const unsigned char* blocks_ = nullptr;
    size_t count_ = 0;
    /// count_ + 1 of them: the input of each block, then the last one's output.
    uint32_t (*chains_)[5] = nullptr;
    size_t room_ = 0;  ///< in blocks
};
