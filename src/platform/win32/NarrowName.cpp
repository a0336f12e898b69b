#include "NarrowName.h"

#include <cstring>

namespace {

/// Length of the longest run of whole characters at the start of `text`
/// that fits in `limit` bytes.
size_t WholeCharacters(const char* text, size_t limit, UINT codePage) {
    size_t fits = 0;
    for (size_t at = 0; text[at] != '\0';) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        if (codePage == CP_UTF8) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        } else if (IsDBCSLeadByteEx(codePage, lead) && text[at + 1] != '\0') {
            length = 2;
        }
        if (at + length > limit) {
            break;
        }
        at += length;
        fits = at;
    }
    return fits;
}

}  // namespace

namespace platform {

UINT FileCodePage() { return AreFileApisANSI() ? GetACP() : GetOEMCP(); }

DWORD NarrowName(const wchar_t* wide, char* out, int size) {
    const UINT codePage = FileCodePage();
    const bool utf8 = codePage == CP_UTF8;
    // A surrogate pair is one character: UTF-8 holds it, no other ANSI code
    // page does, and the call would give it two '?'. An unpaired surrogate
    // is no character, with a form in none.
    wchar_t copy[MAX_PATH];
    DWORD result = ERROR_SUCCESS;
    size_t used = 0;
    for (size_t n = 0; n + 1 < MAX_PATH && wide[n] != L'\0'; ++n) {
        const bool high = wide[n] >= 0xD800 && wide[n] <= 0xDBFF;
        const bool low = wide[n] >= 0xDC00 && wide[n] <= 0xDFFF;
        const bool pair = high && wide[n + 1] >= 0xDC00 && wide[n + 1] <= 0xDFFF;
        if (pair && utf8) {
            copy[used++] = wide[n++];
            copy[used++] = wide[n];
        } else if (high || low) {
            copy[used++] = L'?';
            n += pair ? 1 : 0;
            result = ERROR_NO_UNICODE_TRANSLATION;
        } else {
            copy[used++] = wide[n];
        }
    }
    copy[used] = L'\0';
    char longer[4 * MAX_PATH];
    // No best fit: a character the code page lacks becomes '?', never a
    // look-alike that names another file. UTF-8 takes no default character.
    BOOL usedDefault = FALSE;
    const int length =
        WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, copy, -1, longer,
                            sizeof longer, utf8 ? nullptr : "?", utf8 ? nullptr : &usedDefault);
    if (usedDefault) {
        result = ERROR_NO_UNICODE_TRANSLATION;
    }
    if (length <= 0) {
        std::strcpy(out, "?");
        return ERROR_NO_UNICODE_TRANSLATION;
    }
    if (length > size) {
        // A name of many double-byte characters can outgrow the record: it
        // is cut after its last whole character that fits.
        longer[WholeCharacters(longer, static_cast<size_t>(size - 1), codePage)] = '\0';
        result = ERROR_FILENAME_EXCED_RANGE;
    }
    std::strcpy(out, longer);
    return result;
}

}  // namespace platform
