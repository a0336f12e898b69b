// The reference collision detector, Stevens and Shumow's C library (built from Debian's
// librust-sha1collisiondetection-dev into the tests alone): the oracle the detector is tested
// against.
#pragma once

#include <cstddef>
#include <cstdint>

/// One message through the reference library, its safe-hash mode off so that its digest is the
/// true SHA-1.
class ReferenceDetector {
public:
    ReferenceDetector();
    virtual ~ReferenceDetector();
    ReferenceDetector(const ReferenceDetector&) = delete;
    ReferenceDetector& operator=(const ReferenceDetector&) = delete;

    void Update(const unsigned char* data, size_t size);
    /// Writes the 20-byte digest; returns whether the library found a collision attack.
    bool Final(unsigned char* digest);

    /// The library's mask of the disturbance vectors whose unavoidable conditions the 64-byte
    /// block meets (its ubc_check).
    static uint32_t Mask(const unsigned char* block);

    /// What the library holds of its disturbance vector `index`: false past the last.
    struct Vector {
        int type;
        int k;
        int b;
        int step;
        int maskBit;
        const uint32_t* difference;  ///< 80 words
    };
    static bool VectorAt(size_t index, Vector* vector);

private:
    struct Context;
    Context* context_;
};
