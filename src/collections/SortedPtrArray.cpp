#include "SortedPtrArray.h"

namespace {

// Below this count a pointer scan is cheaper than a key search.
const int32_t kKeySearchFrom = 64;
// How far above the lower bound the upper bound of an equal run is narrowed.
const int32_t kRunScanSlack = 64;

}  // namespace

SortedPtrArray::SortedPtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements,
                               bool uniqueKeys)
    : PtrArray(initialCapacity, growBy, ownsElements), uniqueKeys_(uniqueKeys) {}

int32_t SortedPtrArray::Find(void* element) {
    int32_t count = GetCount();
    if (count < kKeySearchFrom) {
        return PtrArray::Find(element);
    }
    Key key = KeyOf(element);
    int32_t position = 0;
    void* found = Search(key, &position);
    if (found == element) {
        return position;
    }
    if (found == nullptr || uniqueKeys_) {
        // With unique keys an element that arrived through Add sits where its key is.
        return -1;
    }
    // The search stopped at the first of the equal keys; bound the run from above. hi never
    // drops below the run's last element and ends at most 65 slots past it.
    int32_t lo = position;
    int32_t hi = count - 1;
    while (lo < hi - kRunScanSlack) {
        int32_t mid = lo + (hi - lo) / 2;
        if (Compare(KeyOf(SlotAt(mid)), key) > 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    for (int32_t i = position + 1; i <= hi; ++i) {
        if (SlotAt(i) == element) {
            return i;
        }
    }
    return -1;
}

int32_t SortedPtrArray::Add(void* element) {
    int32_t position = 0;
    void* equal = Search(KeyOf(element), &position);
    if (equal != nullptr && uniqueKeys_) {
        return -1;
    }
    return InsertAt(position, element) ? position : -1;
}

void* SortedPtrArray::Search(Key key, int32_t* position) {
    int32_t lo = 0;
    int32_t hi = GetCount() - 1;
    bool found = false;
    while (lo <= hi) {
        // Same as (lo + hi) / 2 for 0 <= lo <= hi, without the overflow of the sum.
        int32_t mid = lo + (hi - lo) / 2;
        int r = Compare(KeyOf(SlotAt(mid)), key);
        if (r < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (r == 0) {
                found = true;
                if (uniqueKeys_) {
                    lo = mid;
                }
            }
        }
    }
    if (position != nullptr) {
        *position = lo;
    }
    return found ? SlotAt(lo) : nullptr;
}
