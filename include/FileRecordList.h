// The driver's records, ordered by name with only A-Z folded.
#pragma once

#include "SortedPtrArray.h"

class FileRecordList : public SortedPtrArray {
public:
    FileRecordList(int32_t initialCapacity, int32_t growBy, bool ownsElements, bool uniqueKeys);

    /// Keys are FileRecord pointers; compares their names byte by byte as
    /// unsigned, folding only "A" to "Z" down to lower case.
    int Compare(Key key1, Key key2) override;
};
