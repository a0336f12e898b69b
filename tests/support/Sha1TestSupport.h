// Helpers shared by the digest tests and the SHA-1 benchmark: hex conversion and one-shot
// digests through the engine, through one block backend alone, or through one backend and one
// collision filter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Bytes of a string of hex digits (either case).
std::vector<unsigned char> FromHex(const char* hex);
/// Uppercase hex digits of `size` bytes.
std::string ToHex(const unsigned char* bytes, size_t size);
struct Sha1Backend;
struct Sha1DetectorBackend;

/// The digest of a whole message through one block backend alone: the whole blocks in one
/// call, then the standard padding (0x80, zeros, the bit length big-endian) in one or two more.
void BackendDigest(const Sha1Backend& backend, const unsigned char* data, size_t size,
                   unsigned char* digest);

/// The same through the collision detector with that backend and `filter`; returns whether a
/// block of the padded message is a near-collision block.
bool DetectingDigest(const Sha1Backend& backend, const Sha1DetectorBackend& filter,
                     const unsigned char* data, size_t size, unsigned char* digest);

/// The same again, each call's blocks compressed with the backend's chained form and checked
/// afterwards from the chaining values it wrote, as a check made apart from the digest runs.
bool ChainedDetectingDigest(const Sha1Backend& backend, const Sha1DetectorBackend& filter,
                            const unsigned char* data, size_t size, unsigned char* digest);

/// Uppercase hex digest of `data` hashed by one Init, one Update and Final.
std::string DigestHex(const std::vector<unsigned char>& data);
