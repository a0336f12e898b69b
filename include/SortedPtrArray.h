// A pointer array kept in key order by binary search, optionally refusing
// equal keys.
#pragma once

#include "PtrArray.h"

/// Keeps its elements in `Compare` order of their keys. With uniqueKeys set, an element whose
/// key equals a held one's is refused; without it, a new element goes before its equals.
class SortedPtrArray : public PtrArray {
public:
    SortedPtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements, bool uniqueKeys);

    /// Below 64 elements a pointer scan; from 64 on a key search, followed, when keys may
    /// repeat, by a scan of the run of equal keys (and at most 65 slots beyond it).
    int32_t Find(void* element) override;
    /// Inserts at the key's place; -1 for a refused equal key or when the array cannot grow.
    int32_t Add(void* element) override;
    /// Binary search; `position` receives the match or the insertion point.
    /// With uniqueKeys set it stops at the first equal element met; without it, it ends at
    /// the leftmost element whose key is not less than `key`.
    void* Search(Key key, int32_t* position) override;

private:
    bool uniqueKeys_;
};
