// Conversions between UTF-16 and the 8-bit code pages, which are all UTF-8
// here, with the Win32 calls' rules for lengths, flags and bad input.
#include <cstdint>

#include "ErrnoGuard.h"
#include "Utf8.h"
#include "Win32Api.h"

namespace {

const uint32_t kReplacement = 0xFFFD;

bool IsCodePageServed(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

/// Counts or writes the output one piece at a time: false once it passes
/// `capacity` (0: count only).
class Output {
public:
    Output(char* bytes, int capacity) : bytes_(bytes), capacity_(capacity) {}
    bool Put(const char* piece, int length) {
        if (capacity_ > 0) {
            if (length > capacity_ - count_) {
                return false;
            }
            for (int i = 0; i < length; ++i) {
                bytes_[count_ + i] = piece[i];
            }
        } else if (length > INT32_MAX - count_) {
            return false;
        }
        count_ += length;
        return true;
    }
    int Count() const { return count_; }

private:
    char* bytes_;
    int capacity_;
    int count_ = 0;
};

int EncodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

UINT WINAPI GetConsoleOutputCP() { return CP_UTF8; }

// UTF-8 has no lead bytes of a double-byte code page, and is every code
// page here.
BOOL WINAPI IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                               LPWSTR wideChar, int wideCharCount) {
    platform::ErrnoGuard errnoGuard;
    if (!IsCodePageServed(codePage) || multiByte == nullptr || multiByteCount == 0 ||
        multiByteCount < -1 || wideCharCount < 0 || (wideCharCount > 0 && wideChar == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(multiByte);
    int length = multiByteCount;
    if (length == -1) {
        length = 0;
        while (in[length] != 0) {
            ++length;
        }
        ++length;  // the terminator is converted too
    }
    int count = 0;
    for (int at = 0; at < length;) {
        int used;
        int32_t c = platform::DecodeUtf8(in + at, length - at, &used);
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
        if (wideCharCount > 0) {
            if (unitCount > wideCharCount - count) {
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            }
            for (int i = 0; i < unitCount; ++i) {
                wideChar[count + i] = units[i];
            }
        }
        count += unitCount;
    }
    return count;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int wideCharCount,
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
    int length = wideCharCount;
    if (length == -1) {
        length = 0;
        while (wideChar[length] != 0) {
            ++length;
        }
        ++length;
    }
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }
    Output out(multiByte, multiByteCount);
    for (int at = 0; at < length;) {
        uint32_t c = wideChar[at++];
        bool unpaired = false;
        if (c >= 0xD800 && c <= 0xDBFF && at < length && wideChar[at] >= 0xDC00 &&
            wideChar[at] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wideChar[at++] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            unpaired = true;
        }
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
