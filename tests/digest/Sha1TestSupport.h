// Helpers shared by the digest tests: hex conversion, the NIST vector record and one-shot
// digests through the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One NIST CAVP message: its length in bytes, the message and the digest as hex digits.
struct Sha1Vector {
    uint32_t size;
    const char* message;
    const char* digest;
};

/// Bytes of a string of hex digits (either case).
std::vector<unsigned char> FromHex(const char* hex);
/// Uppercase hex digits of `size` bytes.
std::string ToHex(const unsigned char* bytes, size_t size);
/// Uppercase hex digest of `data` hashed by one Init, one Update and Final.
std::string DigestHex(const std::vector<unsigned char>& data);
