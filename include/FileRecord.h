// One file's result: filled by the per-file digest step, held by the record
// list, printed by the report.
#pragma once

#include "Platform.h"
#include "ShownTime.h"

/// A SHA-1 digest's length in hexadecimal digits, as records, reports and lists write it.
constexpr unsigned kDigestHexDigits = 40;

struct FileRecord {
    DWORD size;                         ///< low 32 bits of the size
    FILETIME lastWrite;                 ///< last write, UTC, as the enumeration reported it
    char digest[kDigestHexDigits + 1];  ///< uppercase hex digits and a terminating zero
    char name[MAX_PATH];                ///< bare file name as the enumeration reported it
    /// The file's bytes carry a SHA-1 collision attack (the engine's
    /// CollisionFound): its digest does not identify it. In the padding
    /// after the name, so no field moves.
    bool collision;
    /// High 32 bits, so files of 4 GiB and more keep their whole size. Added last, so that the
    /// four fields above keep the offsets that code built against the record reads them at.
    DWORD sizeHigh;
    /// lastWrite as the report shows it, when the listing converted it already.
    ShownTime shown;
};
