// The order of file names: byte by byte as unsigned, with only the letters
// A to Z folded to lower case, no locale or code page involved. The record
// list and the listing's outcomes sort by it, and the help switches and the
// Linux layer's wildcard matcher fold letters the same way.
#pragma once

#include <cstddef>
#include <cstdint>

/// The byte with "A" to "Z" folded to "a" to "z"; every other byte as it is.
constexpr unsigned FoldCapital(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

/// -1, 0 or 1 as name a orders before, with or after name b. Each name ends
/// at its terminating zero or after `limit` bytes, whichever comes first.
inline int CompareNames(const char* a, const char* b, size_t limit) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < limit; ++i) {
        unsigned ca = x[i];
        unsigned cb = y[i];
        if (ca == cb) {
            if (ca == 0) {
                return 0;
            }
            continue;
        }
        ca = FoldCapital(ca);
        cb = FoldCapital(cb);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return 0;
}

/// The name's first eight bytes with A-Z folded, the first in the highest
/// place and zeros after its end: as numbers these order as the names do
/// (the end of a name orders before every byte), so they settle most
/// comparisons of a sort without reading the names.
inline uint64_t FoldedPrefix(const char* name) {
    uint64_t prefix = 0;
    size_t i = 0;
    for (; i < 8 && name[i] != '\0'; ++i) {
        prefix = prefix << 8 | FoldCapital(static_cast<unsigned char>(name[i]));
    }
    return i == 8 ? prefix : prefix << (8 * (8 - i));
}
