/*
 * Converts between bytes and hex text and computes one-call reference digests, so that tests can
 * compare digests as uppercase strings.
 */
#include "Sha1TestSupport.h"

#include "Sha1.h"

namespace {

// Anything outside 0-9 and a-f is taken for an uppercase digit, so callers must pass hex digits
// only.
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
    // Reads whole pairs; a single digit left at the end is dropped.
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
