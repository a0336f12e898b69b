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
    int extra;
    uint32_t c;
    uint32_t least;
    if (first >= 0xC2 && first <= 0xDF) {
        extra = 1;
        c = first & 0x1F;
        least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        extra = 2;
        c = first & 0x0F;
        least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        extra = 3;
        c = first & 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    if (extra >= length) {
        return -1;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((in[i] & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (in[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    *used = extra + 1;
    return static_cast<int32_t>(c);
}

}  // namespace platform
