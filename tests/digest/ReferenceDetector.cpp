// The reference library's calls, behind a class of the tests' own.
#include "ReferenceDetector.h"

extern "C" {
#include "sha1.h"
#include "ubc_check.h"
}

// Defined here so that the header needs none of the C library's types.
struct ReferenceDetector::Context {
    SHA1_CTX ctx;
};

ReferenceDetector::ReferenceDetector() : context_(new Context) {
    SHA1DCInit(&context_->ctx);
    SHA1DCSetSafeHash(&context_->ctx, 0);
}

// The object alone owns its context, which is why copying is deleted: two copies would free it
// twice.
ReferenceDetector::~ReferenceDetector() { delete context_; }

void ReferenceDetector::Update(const unsigned char* data, size_t size) {
    SHA1DCUpdate(&context_->ctx, reinterpret_cast<const char*>(data), size);
}

bool ReferenceDetector::Final(unsigned char* digest) {
    return SHA1DCFinal(digest, &context_->ctx) != 0;
}

uint32_t ReferenceDetector::Mask(const unsigned char* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const unsigned char* p = block + 4 * t;
        // Words are read big-endian, as SHA-1 does: bytes 61 62 63 80 become 0x61626380.
        w[t] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    // ubc_check takes the expanded message, so all 80 words are worked out from the block's 16
    // first.
    for (int t = 16; t < 80; ++t) {
        const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
        w[t] = (x << 1) | (x >> 31);
    }
    uint32_t mask[DVMASKSIZE];
    ubc_check(w, mask);
    return mask[0];
}

bool ReferenceDetector::VectorAt(size_t index, Vector* vector) {
    // Looks at every entry up to the index, since type 0 marks the table's end and reading
    // straight at a larger index could run past it.
    for (size_t k = 0; k <= index; ++k) {
        if (sha1_dvs[k].dvType == 0) {
            return false;
        }
    }
    const dv_info_t& dv = sha1_dvs[index];
    *vector = {dv.dvType, dv.dvK, dv.dvB, dv.testt, dv.maskb, dv.dm};
    return true;
}
