// A found name as the ANSI calls show it: in the file code page, never with
// a best-fit look-alike that names another file.
#pragma once

#include "Platform.h"

namespace platform {

/// The code page the ANSI file calls use.
UINT FileCodePage();

/// Writes the wide name in the file code page into `out` (of `size` bytes):
/// each character the code page holds as itself, each other one (a
/// surrogate pair included) as one '?', and a name too long for `out` cut
/// after its last whole character that fits. Returns ERROR_SUCCESS when
/// that is the name exactly, else why it is not:
/// ERROR_NO_UNICODE_TRANSLATION, or ERROR_FILENAME_EXCED_RANGE for a name
/// cut.
DWORD NarrowName(const wchar_t* wide, char* out, int size);

}  // namespace platform
