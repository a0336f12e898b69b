// SHA-1 engine: buffering, the 32-bit bit count and the padding; the block compression is
// one of the backends of Sha1Compress.h, and every block compressed, padding included, goes
// through the collision detector (Sha1Detector.h) unless the build leaves it out.
#include "Sha1.h"

#include <cstring>

#include "Sha1Compress.h"
#include "Sha1Detector.h"
#include "Sha1DetectorBackend.h"
#include "Sha1PieceCheck.h"
#include "Sha1Rounds.h"

namespace {

constexpr bool kDetectCollisions = Sha1::kDetectsCollisions;

}  // namespace

Sha1::Sha1() { Init(); }

Sha1::~Sha1() = default;

void Sha1::Init() {
    std::memcpy(state_, kSha1InitialState, sizeof state_);
    count_[0] = 0;
    count_[1] = 0;
    collisionFound_ = false;
    heldCount_ = 0;
}

void Sha1::Update(const void* data, uint32_t length) {
    Absorb(static_cast<const unsigned char*>(data), length, nullptr);
}

void Sha1::UpdateUnchecked(const void* data, uint32_t length, Sha1PieceCheck* check) {
    check->blocks_ = nullptr;
    check->count_ = 0;
    Absorb(static_cast<const unsigned char*>(data), length, check);
}

void Sha1::AddVerdict(bool collisionFound) { collisionFound_ = collisionFound_ || collisionFound; }

void Sha1::Absorb(const unsigned char* bytes, uint32_t length, Sha1PieceCheck* check) {
    // No bytes change nothing. Returning here also keeps a null data pointer, which is all an
    // empty piece may have, away from memcpy, whose arguments must never be null.
    if (length == 0) {
        return;
    }
    uint32_t j = (count_[0] >> 3) & 63;

    const uint32_t bits = length << 3;
    count_[0] += bits;
    if (count_[0] < bits) {
        ++count_[1];
    }
    count_[1] += length >> 29;

    // Positions are 64-bit so that j + length cannot wrap, even for lengths beyond the
    // documented 2^32 - 64.
    uint64_t i = 0;
    if (j + static_cast<uint64_t>(length) > 63) {
        i = 64 - j;
        std::memcpy(buffer_ + j, bytes, static_cast<size_t>(i));
        TransformBuffer();
        // The whole blocks that follow go to the backend in one call, straight from the
        // caller's memory.
        const uint64_t whole = (length - i) / 64;
        if (whole > 0) {
            Transform(bytes + i, static_cast<uint32_t>(whole), check);
            i += whole * 64;
        }
        j = 0;
    }
    std::memcpy(buffer_ + j, bytes + i, static_cast<size_t>(length - i));
}

void Sha1::Final(unsigned char* digest) {
    unsigned char lengthBlock[8];
    for (int k = 0; k < 4; ++k) {
        lengthBlock[k] = static_cast<unsigned char>(count_[1] >> (24 - 8 * k));
        lengthBlock[4 + k] = static_cast<unsigned char>(count_[0] >> (24 - 8 * k));
    }

    // The padding goes into the buffer at once: the marker, zeros up to 56 bytes into a block
    // (into the next when the marker leaves no room for the length), then the length. A call
    // of Update a byte cost more than the rest of a small message's digest.
    uint32_t j = (count_[0] >> 3) & 63;
    buffer_[j++] = 0x80;
    if (j > 56) {
        std::memset(buffer_ + j, 0, 64 - j);
        TransformBuffer();
        j = 0;
    }
    std::memset(buffer_ + j, 0, 56 - j);
    std::memcpy(buffer_ + 56, lengthBlock, sizeof lengthBlock);
    TransformBuffer();
    CheckHeld();

    for (int k = 0; k < 20; ++k) {
        digest[k] = static_cast<unsigned char>(state_[k / 4] >> (8 * (3 - k % 4)));
    }

    // volatile stores so that the wipe survives as dead-store elimination would
    // otherwise remove it.
    volatile unsigned char* wipe = buffer_;
    for (size_t k = 0; k < sizeof buffer_; ++k) {
        wipe[k] = 0;
    }
    volatile uint32_t* words = state_;
    for (int k = 0; k < 5; ++k) {
        words[k] = 0;
    }
    words = count_;
    words[0] = 0;
    words[1] = 0;
    // The portable steps leave the last block's message schedule here.
    words = workspace_;
    for (int k = 0; k < 16; ++k) {
        words[k] = 0;
    }
    wipe = lengthBlock;
    for (size_t k = 0; k < sizeof lengthBlock; ++k) {
        wipe[k] = 0;
    }
}

void Sha1::FinalHex(char* text) {
    unsigned char digest[20];
    Final(digest);
    // The "%02X" form of each byte, without a formatted print per byte: that
    // cost more than digesting a small file.
    static const char kHex[] = "0123456789ABCDEF";
    for (int k = 0; k < 20; ++k) {
        text[2 * k] = kHex[digest[k] >> 4];
        text[2 * k + 1] = kHex[digest[k] & 15];
    }
    text[40] = '\0';
}

bool Sha1::CollisionFound() const { return collisionFound_; }

void Sha1::Transform(const unsigned char* blocks, uint32_t count, Sha1PieceCheck* check) {
    const Sha1Backend& backend = Sha1ChosenBackend();
    if (kDetectCollisions && check != nullptr && count <= check->room_) {
        // Compressed only: each block's chaining values are kept for the check, wherever it
        // runs.
        std::memcpy(check->chains_[0], state_, sizeof state_);
        backend.compressChained(state_, workspace_, blocks, count, check->chains_ + 1);
        check->blocks_ = blocks;
        check->count_ = count;
    } else if constexpr (kDetectCollisions) {
        collisionFound_ |= Sha1CompressDetecting(backend, Sha1ChosenDetectorBackend(), state_,
                                                 workspace_, blocks, count);
    } else {
        backend.compress(state_, workspace_, blocks, count);
    }
}

void Sha1::TransformBuffer() {
    if constexpr (kDetectCollisions) {
        if (heldCount_ == kHeld) {
            CheckHeld();
        }
        std::memcpy(heldBlocks_[heldCount_], buffer_, sizeof buffer_);
        std::memcpy(heldChains_[heldCount_][0], state_, sizeof state_);
        Sha1ChosenBackend().compress(state_, workspace_, buffer_, 1);
        std::memcpy(heldChains_[heldCount_][1], state_, sizeof state_);
        ++heldCount_;
    } else {
        Sha1ChosenBackend().compress(state_, workspace_, buffer_, 1);
    }
}

void Sha1::CheckHeld() {
    if (heldCount_ == 0) {
        return;
    }
    collisionFound_ |=
        Sha1CheckBlocks(Sha1ChosenDetectorBackend(), heldBlocks_[0], heldChains_, heldCount_);
    // The held blocks and their chaining values are wiped as the buffer and the state are, a
    // word at a time: byte by byte through a volatile pointer would cost as much as a small
    // message's digest.
    volatile uint32_t* wipe = reinterpret_cast<uint32_t*>(heldBlocks_);
    for (uint32_t k = 0; k < 16 * heldCount_; ++k) {
        wipe[k] = 0;
    }
    wipe = heldChains_[0][0];
    for (uint32_t k = 0; k < 10 * heldCount_; ++k) {
        wipe[k] = 0;
    }
    heldCount_ = 0;
}
