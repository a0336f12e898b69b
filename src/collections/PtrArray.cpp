#include "PtrArray.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Platform.h"

namespace {
// How many elements ahead Clear asks for the memory it is about to hand over.
constexpr int32_t kClearAhead = 16;
}  // namespace

PtrArray::PtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements)
    : slots_(nullptr),
      count_(0),
      capacity_(0),
      growBy_(growBy < 0 ? 0 : growBy),
      ownsElements_(ownsElements),
      allocated_(0) {
    if (initialCapacity > 0) {
        // A failure leaves capacity 0; the first insertion then grows by growBy.
        SetCapacity(initialCapacity);
    }
}

PtrArray::~PtrArray() {
    // Runs after the derived parts are gone, so Clear reaches this class's own hook.
    if (ownsElements_) {
        Clear();
    }
    delete[] slots_;
}

int32_t PtrArray::Find(void* element) {
    for (int32_t i = 0; i < count_; ++i) {
        if (slots_[i] == element) {
            return i;
        }
    }
    return -1;
}

int32_t PtrArray::Add(void* element) {
    if (!InsertAt(count_, element)) {
        return -1;
    }
    return count_ - 1;
}

PtrArray::Key PtrArray::KeyOf(void* element) { return reinterpret_cast<Key>(element); }

void* PtrArray::Search(Key key, int32_t* position) {
    for (int32_t i = 0; i < count_; ++i) {
        void* element = slots_[i];
        if (Compare(KeyOf(element), key) == 0) {
            if (position != nullptr) {
                *position = i;
            }
            return element;
        }
    }
    if (position != nullptr) {
        *position = -1;
    }
    return nullptr;
}

int PtrArray::Compare(Key key1, Key key2) {
    if (key1 > key2) {
        return 1;
    }
    return key1 < key2 ? -1 : 0;
}

void PtrArray::OnDelete(void* element) {
    // Only an owning array disposes of its elements; a borrowed pointer is left alone.
    // Ending an object of trivially destructible type needs no destructor call, and
    // ::operator delete pairs with both the plain and the nothrow single-object new.
    if (ownsElements_) {
        ::operator delete(element);
    }
}

bool PtrArray::SetCapacity(int32_t n) {
    if (n < 0) {
        n = 0;
    }
    if (n == capacity_) {
        return true;
    }
    if (n < count_) {
        // Shrinking below the count would lose held elements and break count <= capacity.
        return false;
    }
    if (!Reallocate(n)) {
        return false;
    }
    capacity_ = n;
    return true;
}

bool PtrArray::Reallocate(int32_t slots) {
    void** storage = nullptr;
    if (slots > 0) {
        if (static_cast<size_t>(slots) > SIZE_MAX / sizeof(void*)) {
            return false;
        }
        storage = new (std::nothrow) void*[static_cast<size_t>(slots)];
        if (storage == nullptr) {
            return false;
        }
        // Only the held elements have values; slots <= count never drops one.
        if (count_ > 0) {
            std::memcpy(storage, slots_, static_cast<size_t>(count_) * sizeof(void*));
        }
    }
    delete[] slots_;
    slots_ = storage;
    allocated_ = slots;
    return true;
}

bool PtrArray::InsertAt(int32_t position, void* element) {
    if (position < 0 || position > count_) {
        return false;
    }
    if (count_ == capacity_) {
        // A capacity past the largest position cannot be reached either.
        if (growBy_ == 0 || growBy_ > INT32_MAX - capacity_) {
            return false;
        }
        const int32_t grown = capacity_ + growBy_;
        if (grown > allocated_) {
            // The storage grows by half again at least, while the capacity follows the step:
            // copying every slot at every step would make a long run of growths quadratic.
            // Each slot is copied about twice in all, for at most half as much storage again
            // (docs/benchmarks.md has the figures).
            const int32_t roomy =
                allocated_ > INT32_MAX - allocated_ / 2 ? INT32_MAX : allocated_ + allocated_ / 2;
            if (!Reallocate(roomy > grown ? roomy : grown)) {
                return false;
            }
        }
        capacity_ = grown;
    }
    if (position < count_) {
        std::memmove(slots_ + position + 1, slots_ + position,
                     static_cast<size_t>(count_ - position) * sizeof(void*));
    }
    slots_[position] = element;
    ++count_;
    return true;
}

void* PtrArray::GetAt(int32_t position) const {
    if (position < 0 || position >= count_) {
        return nullptr;
    }
    return slots_[position];
}

bool PtrArray::RemoveAt(int32_t position) {
    if (position < 0 || position >= count_) {
        return false;
    }
    --count_;
    if (position < count_) {
        std::memmove(slots_ + position, slots_ + position + 1,
                     static_cast<size_t>(count_ - position) * sizeof(void*));
    }
    return true;
}

bool PtrArray::Remove(void* element) {
    int32_t position = Find(element);
    if (position == -1) {
        return false;
    }
    RemoveAt(position);
    return true;
}

bool PtrArray::Delete(void* element) {
    if (!Remove(element)) {
        return false;
    }
    OnDelete(element);
    return true;
}

void PtrArray::Clear() {
    // The count is read on every pass, so a hook that changes the array cannot make the
    // walk run past the held elements.
    for (int32_t i = 0; i < count_; ++i) {
        // The hook most often frees the element, which first reads the
        // allocator's word beside it: a miss per element in a large array,
        // overlapped when asked for some elements ahead.
        if (i + kClearAhead < count_) {
            PrefetchForWrite(slots_[i + kClearAhead]);
        }
        OnDelete(slots_[i]);
    }
    count_ = 0;
}
