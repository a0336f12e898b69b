// Conversions between UTF-16 and the 8-bit code pages, which are all UTF-8
// here, with the Win32 calls' rules for lengths, flags and bad input; and a
// name's controls: C1 ones too, since a terminal acts on CSI (U+009B) as on
// ESC [, and a byte 0x80 to 0x9F that a terminal not reading UTF-8 takes so.
#include <climits>
#include <cstdint>
#include <cstring>

#include "LastError.h"
#include "Platform.h"
#include "ShownNames.h"
#include "Win32Api.h"

namespace {

// Lies below 0x10000, so it comes out as one UTF-16 unit or as the three bytes EF BF BD.
const uint32_t kReplacement = 0xFFFD;

/// One UTF-8 character from `in` (`length` > 0 bytes): its code point, or
/// -1 for a byte that starts no valid character (overlong forms, surrogates
/// and values past U+10FFFF included). `used` receives the bytes taken: the
/// whole character, or one byte for an invalid one.
int32_t DecodeUtf8(const unsigned char* in, int length, int* used) {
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

bool IsCodePageServed(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

// Sets the last error and returns the 0 that both conversions give on failure. That 0 is
// unambiguous, because empty input is refused and any success yields at least one unit or byte.
int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

/// Counts or writes the output one piece at a time: false once it passes
/// `capacity` (0: count only).
template <typename Unit>
class Output {
public:
    Output(Unit* units, int capacity) : units_(units), capacity_(capacity) {}
    bool Put(const Unit* piece, int length) {
        if (capacity_ > 0) {
            if (length > capacity_ - count_) {
                return false;
            }
            for (int i = 0; i < length; ++i) {
                units_[count_ + i] = piece[i];
            }
        } else if (length > INT32_MAX - count_) {
            return false;
        }
        count_ += length;
        return true;
    }
    int Count() const { return count_; }

private:
    Unit* units_;
    int capacity_;
    int count_ = 0;
};

/// The units to convert: `count`, or with -1 up to and with the terminator.
template <typename Unit>
int LengthOf(const Unit* text, int count) {
    if (count != -1) {
        return count;
    }
    int length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length + 1;
}

int EncodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    out[0] = static_cast<char>((0xFF << (7 - extra)) | (c >> (6 * extra)));  // C0, E0 or F0
    for (int i = 1; i <= extra; ++i) {
        out[i] = static_cast<char>(0x80 | ((c >> (6 * (extra - i))) & 0x3F));
    }
    return extra + 1;
}

}  // namespace

namespace platform {

size_t NameCharacter(const char* text, size_t length, bool* control) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (bytes[0] < 0x80) {
        *control = bytes[0] < 0x20 || bytes[0] == 0x7F;
        return 1;
    }
    int used;
    const int32_t c =
        DecodeUtf8(bytes, length < INT_MAX ? static_cast<int>(length) : INT_MAX, &used);
    *control = c < 0 ? bytes[0] <= 0x9F : c <= 0x9F;
    return static_cast<size_t>(used);
}

bool ShowControls(char* name, size_t length) {
    // Most names are printable ASCII to their end, which needs no look.
    size_t shown = 0;
    while (shown < length && static_cast<unsigned char>(name[shown]) >= 0x20 &&
           static_cast<unsigned char>(name[shown]) < 0x7F) {
        ++shown;
    }
    bool replaced = false;
    for (size_t at = shown; at < length;) {
        bool control;
        const size_t taken = NameCharacter(name + at, length - at, &control);
        if (control) {
            name[shown++] = '?';
            replaced = true;
        } else {
            std::memmove(name + shown, name + at, taken);
            shown += taken;
        }
        at += taken;
    }
    name[shown] = '\0';
    return replaced;
}

}  // namespace platform

UINT WINAPI GetConsoleOutputCP() { return CP_UTF8; }

// UTF-8 has no lead bytes of a double-byte code page, and is every code
// page here.
BOOL WINAPI IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                               WCHAR* wideChar, int wideCharCount) {
    platform::ErrnoGuard errnoGuard;
    if (!IsCodePageServed(codePage) || multiByte == nullptr || multiByteCount == 0 ||
        multiByteCount < -1 || wideCharCount < 0 || (wideCharCount > 0 && wideChar == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(multiByte);
    const int length = LengthOf(multiByte, multiByteCount);
    Output<WCHAR> out(wideChar, wideCharCount);
    for (int at = 0; at < length;) {
        int used;
        int32_t c = DecodeUtf8(in + at, length - at, &used);
        if (c < 0) {
            if ((flags & MB_ERR_INVALID_CHARS) != 0) {
                return Fail(ERROR_NO_UNICODE_TRANSLATION);
            }
            c = kReplacement;
        }
        at += used;
        WCHAR units[2];
        int unitCount = 1;
        if (c >= 0x10000) {
            units[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            units[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            unitCount = 2;
        } else {
            units[0] = static_cast<WCHAR>(c);
        }
        if (!out.Put(units, unitCount)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
    }
    return out.Count();
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wideChar, int wideCharCount,
                               LPSTR multiByte, int multiByteCount, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar) {
    platform::ErrnoGuard errnoGuard;
    if (!IsCodePageServed(codePage) || wideChar == nullptr || wideCharCount == 0 ||
        wideCharCount < -1 || multiByteCount < 0 || (multiByteCount > 0 && multiByte == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // As on Windows: UTF-8 has no default character, and takes only the
    // flag that refuses bad input; the other code pages do not take that one.
    const bool utf8 = codePage == CP_UTF8;
    if (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    if ((flags & ~allowed) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    const int length = LengthOf(wideChar, wideCharCount);
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }
    Output<char> out(multiByte, multiByteCount);
    for (int at = 0; at < length;) {
        uint32_t c = wideChar[at++];
        if (c >= 0xD800 && c <= 0xDBFF && at < length && wideChar[at] >= 0xDC00 &&
            wideChar[at] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wideChar[at++] - 0xDC00);
        }
        const bool unpaired = c >= 0xD800 && c <= 0xDFFF;
        char piece[4];
        int pieceLength;
        if (!unpaired) {
            pieceLength = EncodeUtf8(c, piece);
        } else if (utf8) {
            if ((flags & WC_ERR_INVALID_CHARS) != 0) {
                return Fail(ERROR_NO_UNICODE_TRANSLATION);
            }
            pieceLength = EncodeUtf8(kReplacement, piece);
        } else {
            // A lone surrogate is no character: the default one stands in.
            piece[0] = defaultChar != nullptr ? defaultChar[0] : '?';
            pieceLength = 1;
            if (usedDefaultChar != nullptr) {
                *usedDefaultChar = TRUE;
            }
        }
        if (!out.Put(piece, pieceLength)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
    }
    return out.Count();
}
