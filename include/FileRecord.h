// One file's result: filled by the per-file digest step, held by the record
// list, printed by the report.
#pragma once

#include "Platform.h"

struct FileRecord {
    DWORD size;           ///< low 32 bits of the size
    FILETIME lastWrite;   ///< last write, UTC, as the enumeration reported it
    char digest[41];      ///< 40 uppercase hex digits and a terminating zero
    char name[MAX_PATH];  ///< bare file name as the enumeration reported it
    /// High 32 bits, so files of 4 GiB and more keep their whole size. Added last, so that the
    /// four fields above keep the offsets that code built against the record reads them at.
    DWORD sizeHigh;
};
