// UTF-8, which every code page of this layer is, and names are read as.
#pragma once

#include <cstdint>

namespace platform {

/// One UTF-8 character from `in` (`length` > 0 bytes): its code point, or
/// -1 for a byte that starts no valid character (overlong forms, surrogates
/// and values past U+10FFFF included). `used` receives the bytes taken: the
/// whole character, or one byte for an invalid one.
inline int32_t DecodeUtf8(const unsigned char* in, int length, int* used) {
    *used = 1;
    const unsigned char first = in[0];
    if (first < 0x80) {
        return first;
    }
    if (first < 0xC2 || first > 0xF4) {
        return -1;
    }
    const int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
    if (extra >= length) {
        return -1;
    }
    uint32_t c = first & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((in[i] & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (in[i] & 0x3F);
    }
    const uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    *used = extra + 1;
    return static_cast<int32_t>(c);
}

}  // namespace platform
