// The one definition of the order of file names: bytes compared as unsigned,
// with only the capitals A-Z folded to a-z. The record list sorts by it, and
// the Linux layer hands a search's entries out in it.
#pragma once

#include <cstddef>

namespace name_order {

/// The byte with A-Z folded to a-z; every other byte, those of 0x80 and up
/// included, stays itself. No locale or code page takes part.
inline unsigned FoldCapital(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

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

}  // namespace name_order
