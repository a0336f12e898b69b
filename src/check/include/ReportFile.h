// The checker's REPORT argument opened: the file, or standard input for
// "-", and the code page its marked text is turned back into.
#pragma once

#include <cstdio>

#include "Platform.h"

/// The stream of the file at `path` for reading bytes ("-": standard input,
/// in binary mode); null after the message, which names it as `shown`, when
/// it cannot be opened. Standard input is not to be closed.
std::FILE* OpenReport(const char* path, const char* shown);

/// The code page the report's marked text is turned back into: the
/// console's output code page, or the OEM one without a console.
UINT ReportCodePage();
