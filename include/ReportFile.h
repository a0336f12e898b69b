// The checker's REPORT argument read in: the whole file, or standard input
// for "-", as bytes, and the code page its marked text is turned back into.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "Platform.h"

/// Frees a block that came from malloc.
struct FreeBlock {
    void operator()(unsigned char* block) const { std::free(block); }
};

/// The bytes of the file at `path` ("-": standard input, read in binary
/// mode); null when it cannot be opened or read or memory runs out, after
/// the message, which names it as `shown`.
std::unique_ptr<unsigned char, FreeBlock> ReadReportFile(const char* path, const char* shown,
                                                         size_t* size);

/// The code page the report's marked text is turned back into: the
/// console's output code page, or the OEM one without a console.
UINT ReportCodePage();
