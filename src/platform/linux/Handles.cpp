// The handle table and the generic CloseHandle.
//
// A HANDLE is an index into a table of slots plus the slot's generation, so
// any value, stale or made up, is checked against the table instead of being
// dereferenced: a wrong handle fails with ERROR_INVALID_HANDLE and never
// crashes.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ErrnoGuard.h"
#include "Handles.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::HandleObject;
using platform::HandlePtr;

// The low half of the value holds index + 1 (so no handle is 0), the high
// half the generation, whose top bit stays clear (so no handle is all ones,
// INVALID_HANDLE_VALUE).
constexpr unsigned kIndexBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kIndexMask = (static_cast<uintptr_t>(1) << kIndexBits) - 1;
constexpr uintptr_t kGenerationLimit = static_cast<uintptr_t>(1) << (kIndexBits - 1);
constexpr size_t kMaxSlots = static_cast<size_t>(kIndexMask - 1);

struct Slot {
    uintptr_t generation = 1;
    HandlePtr object;
};

class Table {
public:
    HANDLE Register(HandlePtr object) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kMaxSlots) {
                SetLastError(ERROR_TOO_MANY_OPEN_FILES);
                return nullptr;
            }
            try {
                // The free list's room is reserved now, so that closing the
                // handle later never needs memory.
                if (free_.capacity() < slots_.size() + 1) {
                    free_.reserve(2 * (slots_.size() + 1));
                }
                slots_.emplace_back();
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            index = slots_.size() - 1;
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        return reinterpret_cast<HANDLE>((slot.generation << kIndexBits) | (index + 1));
    }

    HandleObject* Lookup(HANDLE handle, HandleKind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = Locate(handle, kind, kind);
        return slot != nullptr ? slot->object.get() : nullptr;
    }

    HandlePtr Unregister(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = Locate(handle, kind, otherKind);
        if (slot == nullptr) {
            return nullptr;
        }
        HandlePtr object = std::move(slot->object);
        slot->generation = slot->generation + 1 < kGenerationLimit ? slot->generation + 1 : 1;
        free_.push_back(static_cast<size_t>(slot - slots_.data()));  // room reserved in Register
        return object;
    }

private:
    Slot* Locate(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        // (The index wraps to huge for 0.)
        const uintptr_t index = (value & kIndexMask) - 1;
        if (index < slots_.size()) {
            Slot& slot = slots_[index];
            if (slot.generation == value >> kIndexBits && slot.object != nullptr &&
                (slot.object->Kind() == kind || slot.object->Kind() == otherKind)) {
                return &slot;
            }
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
};

// Never destroyed: handles may still be closed from other static
// destructors at exit.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

}  // namespace

namespace platform {

void* AllocateSmallObject(size_t size) noexcept { return ::operator new(size, std::nothrow); }

void FreeSmallObject(void* object) noexcept { ::operator delete(object); }

HANDLE RegisterHandle(HandlePtr object) { return TheTable().Register(std::move(object)); }

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
    return TheTable().Lookup(handle, kind);
}

HandlePtr UnregisterHandle(HANDLE handle, HandleKind kind, HandleKind otherKind) {
    return TheTable().Unregister(handle, kind, otherKind);
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE object) {
    platform::ErrnoGuard errnoGuard;
    // Search handles are closed by FindClose only, as on Win32.
    HandlePtr released = platform::UnregisterHandle(object, HandleKind::File, HandleKind::Mapping);
    return released != nullptr ? TRUE : FALSE;
}
