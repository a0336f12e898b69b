// The handle table and the generic CloseHandle.
//
// A HANDLE is an index into a table of slots plus the slot's generation, so
// any value, stale or made up, is checked against the table instead of being
// dereferenced: a wrong handle fails with ERROR_INVALID_HANDLE and never
// crashes.
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ErrnoGuard.h"
#include "Handles.h"
#include "SpinningMutex.h"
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
    // Room for the handles open at once, a few for each file being read,
    // so that threads opening files do not grow the table.
    Table() {
        slots_.reserve(kReservedSlots);
        free_.reserve(2 * kReservedSlots);
    }

    HANDLE Add(HandlePtr object) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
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
                // Reserve the free list's room now, so that closing the handle
                // later never needs memory.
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

    HandleObject* Find(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        Slot* slot = Locate(handle, kind, otherKind);
        return slot != nullptr ? slot->object.get() : nullptr;
    }

    HandlePtr Remove(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        Slot* slot = Locate(handle, kind, otherKind);
        if (slot == nullptr) {
            return nullptr;
        }
        HandlePtr object = std::move(slot->object);
        slot->generation = slot->generation + 1 < kGenerationLimit ? slot->generation + 1 : 1;
        free_.push_back(static_cast<size_t>(slot - slots_.data()));  // room reserved in Add
        return object;
    }

private:
    Slot* Locate(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        const uintptr_t index = (value & kIndexMask) - 1;  // wraps to huge for 0
        const uintptr_t generation = value >> kIndexBits;
        if (index < slots_.size()) {
            Slot& slot = slots_[index];
            if (slot.generation == generation && slot.object != nullptr &&
                (slot.object->Kind() == kind || slot.object->Kind() == otherKind)) {
                return &slot;
            }
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }

    static constexpr size_t kReservedSlots = 512;

    platform::SpinningMutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
};

Table& TheTable() {
    // Never destroyed: handles may still be closed from other static
    // destructors at exit.
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table* table = new (storage) Table;
    return *table;
}

// Made before main, on the main thread, so that its first use on another
// thread allocates nothing.
[[maybe_unused]] const bool g_tableMade = (TheTable(), true);

// Blocks of kSmallObjectBytes, carved from chunks mapped for them and kept
// on a free list; chunks are never given back (the blocks in use at once are
// a few for each file open at once).
class SmallBlocks {
public:
    SmallBlocks() { pthread_atfork(BeforeFork, AfterFork, AfterFork); }

    void* Take() {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        if (free_ == nullptr && !Grow()) {
            return nullptr;
        }
        Block* block = free_;
        free_ = block->next;
        return block;
    }
    void Give(void* object) {
        Block* block = static_cast<Block*>(object);
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        block->next = free_;
        free_ = block;
    }

private:
    union Block {
        Block* next;
        alignas(std::max_align_t) unsigned char bytes[platform::kSmallObjectBytes];
    };
    static constexpr size_t kChunkBytes = 64 * 1024;

    bool Grow() {
        void* chunk =
            mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (chunk == MAP_FAILED) {
            return false;
        }
        Block* blocks = static_cast<Block*>(chunk);
        for (size_t i = 0; i < kChunkBytes / sizeof(Block); ++i) {
            blocks[i].next = free_;
            free_ = &blocks[i];
        }
        return true;
    }

    static void BeforeFork();
    static void AfterFork();

    platform::SpinningMutex mutex_;  // held across a fork, so the child finds it free
    Block* free_ = nullptr;
};

SmallBlocks& TheBlocks() {
    // Never destroyed (it outlives static destructors), and not on the heap
    // either, whichever thread comes first.
    alignas(SmallBlocks) static unsigned char storage[sizeof(SmallBlocks)];
    static SmallBlocks* blocks = new (storage) SmallBlocks;
    return *blocks;
}

void SmallBlocks::BeforeFork() { TheBlocks().mutex_.lock(); }
void SmallBlocks::AfterFork() { TheBlocks().mutex_.unlock(); }

}  // namespace

namespace platform {

void* AllocateSmallObject(size_t size) noexcept {
    return size <= kSmallObjectBytes ? TheBlocks().Take() : nullptr;
}

void FreeSmallObject(void* object) noexcept {
    if (object != nullptr) {
        TheBlocks().Give(object);
    }
}

HANDLE RegisterHandle(HandlePtr object) { return TheTable().Add(std::move(object)); }

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
    return TheTable().Find(handle, kind, kind);
}

HandlePtr ReleaseHandle(HANDLE handle, HandleKind kind, HandleKind otherKind) {
    return TheTable().Remove(handle, kind, otherKind);
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE object) {
    platform::ErrnoGuard errnoGuard;
    // Search handles are closed by FindClose only, as on Win32.
    HandlePtr released = platform::ReleaseHandle(object, HandleKind::File, HandleKind::Mapping);
    return released != nullptr ? TRUE : FALSE;
}
