// SHA-1 (FIPS 180-1) over a byte stream fed in pieces, with a hex text form, and whether the
// message carries a SHA-1 collision attack.
#pragma once

#include <cstdint>

class Sha1PieceCheck;

class Sha1 {
public:
    /// Whether this build detects collision attacks (its DIGLIST_COLLISION_DETECTION option,
    /// off only to measure what detection costs).
    static constexpr bool kDetectsCollisions = DIGLIST_COLLISION_DETECTION != 0;

    Sha1();
    virtual ~Sha1();

    /// Starts a new message: no collision attack found.
    void Init();
    /// Absorbs `length` bytes (at most 2^32 - 64 in one call); only reads `data`.
    void Update(const void* data, uint32_t length);
    /// As Update, but the collision check of the whole blocks compressed straight from `data`
    /// is left to the caller: those blocks and their chaining values go into `check`, when its
    /// room takes them (else they are checked here), and the verdict of its Run is to be given
    /// back with AddVerdict before Final. The blocks that pass through the engine's buffer are
    /// checked by the engine, as Update's are.
    void UpdateUnchecked(const void* data, uint32_t length, Sha1PieceCheck* check);
    /// Adds the verdict of a check the engine left to its caller: CollisionFound then tells
    /// whether it or the engine's own found an attack.
    void AddVerdict(bool collisionFound);
    /// Finishes the message, writes 20 bytes to `digest` and wipes the engine: state, count,
    /// buffer, workspace and the blocks it held; what CollisionFound tells is kept.
    void Final(unsigned char* digest);
    /// As Final, then writes 40 uppercase hex digits and a zero (41 bytes) to `text`.
    void FinalHex(char* text);
    /// Whether one of the message's blocks, padding included, is a near-collision block of a
    /// SHA-1 collision attack along one of the 32 disturbance vectors that Stevens and Shumow's
    /// detector knows (SHAttered's and SHA-1 is a Shambles' among them): such a file's SHA-1 is
    /// shared by another one built with it. The digest is the true SHA-1 all the same. Valid
    /// after Final or FinalHex until the next Init; always false in a build without detection.
    bool CollisionFound() const;

private:
    friend struct Sha1TestAccess;  // lets the tests look at the fields

    /// Update's work; `check`, when not null, takes the check of the blocks from `data`.
    void Absorb(const unsigned char* data, uint32_t length, Sha1PieceCheck* check);
    /// Compresses `count` whole 64-byte blocks of the caller's into the state, with the
    /// backend that suits this CPU, and checks each for a collision attack, or leaves that to
    /// `check` when it is not null and has room; only reads `blocks`.
    void Transform(const unsigned char* blocks, uint32_t count, Sha1PieceCheck* check);
    /// Compresses the buffer's block into the state and holds it back for the check, which
    /// takes the held blocks together: a message's first and last blocks pass through the
    /// buffer, and one check of several blocks costs about what one of a single block does.
    void TransformBuffer();
    /// Checks the held blocks for a collision attack and lets them go.
    void CheckHeld();

    /// How many blocks may be held at once.
    static constexpr uint32_t kHeld = 16;

    uint32_t state_[5];
    uint32_t count_[2];  ///< message length in bits, low word first
    unsigned char buffer_[64];
    uint32_t workspace_[16];  ///< the block being compressed, then its schedule
    bool collisionFound_;     ///< kept through Final, for CollisionFound
    uint32_t heldCount_;
    alignas(uint32_t) unsigned char heldBlocks_[kHeld][64];
    uint32_t heldChains_[kHeld][2][5];  ///< each held block's chaining values, before and after
};
