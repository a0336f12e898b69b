/*
 * Converts UTF-8 text to a code page by way of UTF-16, and tells text that is not UTF-8 from text
 * the code page cannot hold.
 */
#include "CodePageText.h"

#include <climits>
#include <new>

Conversion InCodePage(const char* text, size_t length, UINT codePage, std::string* out) {
    // MultiByteToWideChar fails on a length of 0, which would pass for text that is not UTF-8.
    if (length == 0) {
        out->clear();
        return Conversion::kDone;
    }
    // Keeps the lengths and 4 * unitCount below within an int.
    if (length > INT_MAX / 4) {
        return Conversion::kNotHeld;
    }
    try {
        // Never more units than bytes; never more than four bytes a unit
        // in any code page.
        std::basic_string<WCHAR> units(length, 0);
        const int unitCount =
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                &units[0], static_cast<int>(length));
        if (unitCount == 0) {
            return Conversion::kNotUtf8;
        }
        const int room = 4 * unitCount;
        out->resize(static_cast<size_t>(room));
        int written;
        BOOL usedDefault = FALSE;
        // For UTF-8 the system refuses a pointer to usedDefault, so that call passes null.
        if (codePage == CP_UTF8) {
            written = WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, units.data(), unitCount,
                                          &(*out)[0], room, nullptr, nullptr);
        } else {
            // Without this flag a character the code page lacks could silently become a similar
            // one.
            written = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, units.data(), unitCount,
                                          &(*out)[0], room, nullptr, &usedDefault);
            // A few code pages take no flags at all.
            if (written == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
                written = WideCharToMultiByte(codePage, 0, units.data(), unitCount, &(*out)[0],
                                              room, nullptr, &usedDefault);
            }
        }
        // A default character put in means that something was lost. `*out` still has its working
        // size then, so it counts only with kDone.
        if (written == 0 || usedDefault) {
            return Conversion::kNotHeld;
        }
        out->resize(static_cast<size_t>(written));
        return Conversion::kDone;
    } catch (const std::bad_alloc&) {
        return Conversion::kNoMemory;
    }
}
