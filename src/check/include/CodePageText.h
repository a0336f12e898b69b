// Text from a file that said it is Unicode, in the code page the program's
// names are in.
#pragma once

#include <cstddef>
#include <string>

#include "Platform.h"

/// What became of a text given to InCodePage.
enum class Conversion {
    kDone,
    kNotUtf8,  ///< the bytes are no UTF-8 text
    kNotHeld,  ///< a character that the code page does not hold exactly
    kNoMemory,
};

/// The UTF-8 `text` of `length` bytes as `codePage`'s bytes, in `*out`:
/// exactly, never with a look-alike or a default character in place of
/// one the code page lacks.
Conversion InCodePage(const char* text, size_t length, UINT codePage, std::string* out);
