// Feeds the SHA-1 engine a message in pieces cut where the input says, zero-length pieces
// included, and compares the digest with OpenSSL's digest of the whole message; then checks
// that the text form is the hex of the binary digest and writes nothing past its 41 bytes.
// The engine runs only the backend this CPU suits best, so every other backend this CPU can
// run compresses the message's whole blocks too, from the same state, against the portable one,
// and every collision detector backend filters them against the portable one; the engine must
// name no message a collision attack.
//
// Input: one byte n (the number of cuts, up to 31), n bytes that each give a piece's length,
// then the message. A piece byte below 0x80 is that many bytes; from 0x80 on it is a multiple
// of the block size less one to plus one byte, so pieces straddle block boundaries at will.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Sha1.h"
#include "Sha1Compress.h"
#include "Sha1DetectorBackend.h"
#include "Sha1Rounds.h"

namespace {

[[noreturn]] void Fail(const char* what, const unsigned char* actual, const unsigned char* expected,
                       size_t length) {
    std::fprintf(stderr, "%s\n  got      ", what);
    for (size_t i = 0; i < length; ++i) {
        std::fprintf(stderr, "%02x", actual[i]);
    }
    std::fprintf(stderr, "\n  expected ");
    for (size_t i = 0; i < length; ++i) {
        std::fprintf(stderr, "%02x", expected[i]);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

size_t PieceLength(uint8_t code) {
    if (code < 0x80) {
        return code;
    }
    size_t blocks = (code & 0x1F) + 1u;
    size_t nudge = (code >> 5) & 3;  // 0..3: one less, exact, one more, two more
    return blocks * 64 + nudge - 1;
}

/// Updates `engine` with `message` cut at the given piece lengths; the rest goes last.
void Absorb(Sha1& engine, const std::vector<uint8_t>& message, const std::vector<size_t>& pieces) {
    size_t done = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        size_t length = pieces[k];
        if (length > message.size() - done) {
            length = message.size() - done;
        }
        if (length == 0) {
            // No bytes need no buffer: every other empty piece comes as a null pointer.
            static const uint8_t kSomewhere = 0;
            engine.Update(k % 2 == 0 ? nullptr : &kSomewhere, 0);
            continue;
        }
        // Each piece from a buffer of its own, so that a read past it is caught.
        std::unique_ptr<uint8_t[]> piece(new uint8_t[length]);
        std::memcpy(piece.get(), message.data() + done, length);
        engine.Update(piece.get(), static_cast<uint32_t>(length));
        if (std::memcmp(piece.get(), message.data() + done, length) != 0) {
            std::fprintf(stderr, "Update wrote into its input\n");
            std::abort();
        }
        done += length;
    }
    // The rest; an empty message's data() may be null.
    engine.Update(message.data() + done, static_cast<uint32_t>(message.size() - done));
}

/// Every usable backend against the portable one, over the message's whole blocks from a
/// starting state taken from the input.
void CompareBackends(const uint8_t* data, size_t size, const std::vector<uint8_t>& message) {
    size_t blocks = message.size() / 64;
    if (blocks == 0) {
        return;
    }
    uint32_t start[5];
    std::memcpy(start, kSha1InitialState, sizeof start);
    for (size_t i = 0; i < size && i < sizeof start; ++i) {
        start[i / 4] ^= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
    }
    // Exactly the whole blocks, in a buffer of their own: a read past them is caught.
    std::unique_ptr<unsigned char[]> input(new unsigned char[blocks * 64]);
    std::memcpy(input.get(), message.data(), blocks * 64);

    uint32_t expected[5];
    uint32_t workspace[16] = {};
    std::memcpy(expected, start, sizeof start);
    Sha1CompressPortable(expected, workspace, input.get(), blocks);

    size_t count = 0;
    const Sha1Backend* backends = Sha1Backends(&count);
    for (size_t b = 0; b < count; ++b) {
        if (!Sha1BackendUsable(backends[b])) {
            continue;
        }
        uint32_t state[5];
        std::memcpy(state, start, sizeof start);
        backends[b].compress(state, workspace, input.get(), blocks);
        if (std::memcmp(state, expected, sizeof state) != 0) {
            std::fprintf(stderr, "backend %s over %zu blocks:\n", backends[b].name, blocks);
            Fail("state after the blocks", reinterpret_cast<const unsigned char*>(state),
                 reinterpret_cast<const unsigned char*>(expected), sizeof state);
        }
        if (std::memcmp(input.get(), message.data(), blocks * 64) != 0) {
            std::fprintf(stderr, "backend %s wrote into its blocks\n", backends[b].name);
            std::abort();
        }
    }
}

/// Every usable backend of the collision detector filters the message's whole blocks as the
/// portable one does, reading them only and writing no mask past theirs.
void CompareDetectorBackends(const std::vector<uint8_t>& message) {
    const size_t blocks = message.size() / 64;
    std::unique_ptr<unsigned char[]> input(new unsigned char[blocks * 64 + 1]);
    if (blocks > 0) {
        std::memcpy(input.get(), message.data(), blocks * 64);
    }
    std::vector<uint32_t> expected(blocks + 1, 0x5EED);
    Sha1FilterPortable(input.get(), blocks, expected.data());
    size_t count = 0;
    const Sha1DetectorBackend* detectors = Sha1DetectorBackends(&count);
    for (size_t d = 0; d < count; ++d) {
        if (!Sha1DetectorBackendUsable(detectors[d])) {
            continue;
        }
        std::vector<uint32_t> masks(blocks + 1, 0x5EED);
        detectors[d].filter(input.get(), blocks, masks.data());
        if (masks != expected) {
            std::fprintf(stderr, "detector backend %s over %zu blocks:\n", detectors[d].name,
                         blocks);
            Fail("masks", reinterpret_cast<const unsigned char*>(masks.data()),
                 reinterpret_cast<const unsigned char*>(expected.data()),
                 sizeof(uint32_t) * masks.size());
        }
        if (blocks > 0 && std::memcmp(input.get(), message.data(), blocks * 64) != 0) {
            std::fprintf(stderr, "detector backend %s wrote into its blocks\n", detectors[d].name);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t cuts = data[0] & 31u;
    if (size < 1 + cuts) {
        return 0;
    }
    std::vector<size_t> pieces;
    for (size_t i = 0; i < cuts; ++i) {
        pieces.push_back(PieceLength(data[1 + i]));
    }
    std::vector<uint8_t> message(data + 1 + cuts, data + size);

    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    if (EVP_Digest(message.data(), message.size(), expected, &expectedLength, EVP_sha1(),
                   nullptr) != 1 ||
        expectedLength != 20) {
        std::fprintf(stderr, "OpenSSL's SHA-1 failed\n");
        std::abort();
    }

    std::unique_ptr<Sha1> engine(new Sha1);
    // A message already under way must not leak into the next one after Init.
    if ((data[0] & 0x20) != 0) {
        engine->Update(data, static_cast<uint32_t>(size));
        engine->Init();
    }
    Absorb(*engine, message, pieces);
    unsigned char digest[20];
    engine->Final(digest);
    if (std::memcmp(digest, expected, 20) != 0) {
        Fail("digest of the message in pieces", digest, expected, 20);
    }

    // The same engine again, the message in one piece, into the text form.
    engine->Init();
    engine->Update(message.data(), static_cast<uint32_t>(message.size()));
    char text[64];
    std::memset(text, 0x5A, sizeof text);
    engine->FinalHex(text);
    char wanted[41];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(wanted + 2 * i, 3, "%02X", expected[i]);
    }
    if (std::memcmp(text, wanted, 41) != 0) {
        Fail("text form", reinterpret_cast<const unsigned char*>(text),
             reinterpret_cast<const unsigned char*>(wanted), 41);
    }
    for (size_t i = 41; i < sizeof text; ++i) {
        if (text[i] != 0x5A) {
            std::fprintf(stderr, "FinalHex wrote past its 41 bytes at %zu\n", i);
            std::abort();
        }
    }

    // No honest message is named; the fuzzer's are.
    if (engine->CollisionFound()) {
        std::fprintf(stderr, "a collision attack found in a message of %zu bytes\n",
                     message.size());
        std::abort();
    }

    CompareBackends(data, size, message);
    CompareDetectorBackends(message);
    return 0;
}
