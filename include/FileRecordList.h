// The driver's records, ordered by name with only A-Z folded.
#pragma once

#include "SortedPtrArray.h"

struct FileRecord;

/// A sorted array of `FileRecord` pointers (the keys are the records themselves).
class FileRecordList : public SortedPtrArray {
public:
    FileRecordList(int32_t initialCapacity, int32_t growBy, bool ownsElements, bool uniqueKeys);

    /// Keys are FileRecord pointers; compares their names byte by byte as
    /// unsigned, folding only "A" to "Z" down to lower case. No locale or code page is
    /// involved, so "_" (0x5F) orders before every letter and bytes from 0x80 up after "z".
    /// A name is read no further than its MAX_PATH bytes even when it lacks its terminator.
    int Compare(Key key1, Key key2) override;

    /// Adds a record after those whose names compare equal to its own, so
    /// that lines which print alike keep the order they came in; Add refuses
    /// such a name. For names shown with '?' for what the code page lacks,
    /// which two files can share. False when there is no room.
    bool AddAfterEquals(FileRecord* record);
};
