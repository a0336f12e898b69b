// The NIST CAVP SHA-1 vectors (ShortMsg, LongMsg, Monte), compiled into the tests.
#pragma once

#include <cstddef>
#include <cstdint>

/// One NIST CAVP message: its length in bytes, the message and the digest as hex digits.
struct Sha1Vector {
    uint32_t size;
    const char* message;
    const char* digest;
};

const Sha1Vector* ShortMsgVectors(size_t* count);
const Sha1Vector* LongMsgVectors(size_t* count);
/// Seed of the Monte Carlo test, as 40 hex digits.
const char* MonteSeed();
/// The 100 checkpoint digests of the Monte Carlo test.
const char* const* MonteCheckpoints(size_t* count);
