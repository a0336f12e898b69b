// A pointer array kept in key order by binary search, optionally refusing
// equal keys.
#pragma once

#include "PtrArray.h"

class SortedPtrArray : public PtrArray {
public:
    SortedPtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements, bool uniqueKeys);

    int32_t Find(void* element) override;
    int32_t Add(void* element) override;
    /// Binary search; `position` receives the match or the insertion point.
    void* Search(Key key, int32_t* position) override;

protected:
    bool uniqueKeys_;
};
