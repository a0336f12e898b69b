/*
 * Turns messages into SHA-1 digests by several routes, so that results can be compared as bytes or
 * as uppercase hex. One route goes through the Sha1 object; the others share one padding template
 * that takes the compression step as a callable. The template owns the five-word state and the
 * workspace and passes both to each call, so the callable must leave the updated state behind for
 * the next one. The detecting routes wrap that step in a lambda that also gathers a collision
 * flag.
 */
#include "Sha1TestSupport.h"

#include <cstring>
#include <memory>

#include "Sha1.h"
#include "Sha1Compress.h"
#include "Sha1Detector.h"
#include "Sha1Rounds.h"

namespace {

// Expects a hex digit: whatever is not 0-9 or a-f is treated as uppercase, so 'F' gives 70 - 65 +
// 10 = 15.
int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

}  // namespace

std::vector<unsigned char> FromHex(const char* hex) {
    std::vector<unsigned char> bytes;
    // Digits are taken in pairs, so an odd last digit is dropped: "ABC" yields the single byte
    // 0xAB.
    for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
        bytes.push_back(static_cast<unsigned char>(Nibble(hex[0]) * 16 + Nibble(hex[1])));
    }
    return bytes;
}

std::string ToHex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t k = 0; k < size; ++k) {
        text += kDigits[bytes[k] >> 4];
        text += kDigits[bytes[k] & 15];
    }
    return text;
}

std::string DigestHex(const std::vector<unsigned char>& data) {
    Sha1 sha;
    sha.Update(data.data(), static_cast<uint32_t>(data.size()));
    unsigned char digest[20];
    sha.Final(digest);
    return ToHex(digest, sizeof digest);
}

namespace {

// The digest of a whole message through `compress(state, workspace, blocks, count)`: the
// whole blocks in one call, then the standard padding in one or two more.
template <typename Compress>
void PaddedDigest(Compress compress, const unsigned char* data, size_t size,
                  unsigned char* digest) {
    uint32_t state[5];
    std::memcpy(state, kSha1InitialState, sizeof state);
    uint32_t workspace[16] = {};
    const size_t whole = size / 64;
    // For messages under 64 bytes the count is 0, so the callable must accept an empty run.
    compress(state, workspace, data, whole);

    unsigned char tail[128] = {};
    const size_t rest = size - whole * 64;
    if (rest > 0) {
        // An empty message's data may be null, which memcpy must never be given.
        std::memcpy(tail, data + whole * 64, rest);
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 bytes: a rest of 55 just fills one block, while
    // 56 needs a second.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int k = 0; k < 8; ++k) {
        tail[tailSize - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
    }
    compress(state, workspace, tail, tailSize / 64);

    for (int k = 0; k < 20; ++k) {
        // Writes each word high byte first: k = 5 takes state[1] >> 16.
        digest[k] = static_cast<unsigned char>(state[k / 4] >> (8 * (3 - k % 4)));
    }
}

}  // namespace

void BackendDigest(const Sha1Backend& backend, const unsigned char* data, size_t size,
                   unsigned char* digest) {
    PaddedDigest(backend.compress, data, size, digest);
}

bool DetectingDigest(const Sha1Backend& backend, const Sha1DetectorBackend& filter,
                     const unsigned char* data, size_t size, unsigned char* digest) {
    bool found = false;
    PaddedDigest(
        [&](uint32_t* state, uint32_t* workspace, const unsigned char* blocks, size_t count) {
            // Unlike ||, |= still runs the compression after an earlier hit, which the digest
            // depends on.
            found |= Sha1CompressDetecting(backend, filter, state, workspace, blocks, count);
        },
        data, size, digest);
    return found;
}

bool ChainedDetectingDigest(const Sha1Backend& backend, const Sha1DetectorBackend& filter,
                            const unsigned char* data, size_t size, unsigned char* digest) {
    bool found = false;
    PaddedDigest(
        [&](uint32_t* state, uint32_t* workspace, const unsigned char* blocks, size_t count) {
            // Row 0 holds the state before the first block and row i the state after block i, so 3
            // blocks need 4 rows.
            const std::unique_ptr<uint32_t[][5]> chains(new uint32_t[count + 1][5]);
            // Must precede the compression, which advances state.
            std::memcpy(chains[0], state, sizeof chains[0]);
            backend.compressChained(state, workspace, blocks, count, chains.get() + 1);
            found |= Sha1CheckChained(filter, blocks, chains.get(), count);
        },
        data, size, digest);
    return found;
}
