// SHA-1 (FIPS 180-1) over a byte stream fed in pieces, with a hex text form, and whether the
// message carries a SHA-1 collision attack.
#pragma once

#include <cstdint>

class Sha1 {
public:
    Sha1();
    virtual ~Sha1();

    /// Starts a new message: no collision attack found.
    void Init();
    /// Absorbs `length` bytes (at most 2^32 - 64 in one call); only reads `data`.
    void Update(const void* data, uint32_t length);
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

    /// Compresses `count` whole 64-byte blocks of the caller's into the state, with the
    /// backend that suits this CPU, and checks each for a collision attack; only reads `blocks`.
    void Transform(const unsigned char* blocks, uint32_t count);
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
