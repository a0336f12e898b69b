// The handle table and the generic CloseHandle.
//
// A HANDLE is an index into a table of slots plus the slot's generation, so
// any value, stale or made up, is checked against the table instead of being
// dereferenced: a wrong handle fails with ERROR_INVALID_HANDLE and never
// crashes.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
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

// The table is kShards tables, each with its own lock, so that threads
// opening files at once seldom take the same one: a thread enters its
// handles in a shard of its own (another when that one is full), and a
// handle's index tells its shard. A profile of 15 digesting threads had a
// tenth of all samples waiting on the one table's lock.
constexpr size_t kShards = 16;

/// kShards objects in storage of their own, made on first use by
/// make(place, index) and never destroyed (the storage has no destructor).
template <typename T>
class Shards {
public:
    template <typename Make>
    explicit Shards(Make make) {
        for (size_t i = 0; i < kShards; ++i) {
            make(places_[i].bytes, i);
        }
    }
    T& operator[](size_t shard) {
        return *std::launder(reinterpret_cast<T*>(places_[shard].bytes));
    }

private:
    struct Place {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    Place places_[kShards];
};

size_t ThreadShard() {
    static std::atomic<size_t> next{0};
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

struct Slot {
    uintptr_t generation = 1;
    HandlePtr object;
};

class Table {
public:
    // Room for the handles open at once, a few for each file being read,
    // so that threads opening files do not grow the table.
    explicit Table(size_t shard) : shard_(shard) {
        slots_.reserve(kReservedSlots);
        free_.reserve(2 * kReservedSlots);
    }

    /// The new handle, or null with the object left in `object` when this
    /// shard is full; ERROR_NOT_ENOUGH_MEMORY when no room can be had.
    HANDLE Add(HandlePtr& object) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        size_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kMaxSlots / kShards) {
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
        return reinterpret_cast<HANDLE>((slot.generation << kIndexBits) |
                                        (index * kShards + shard_ + 1));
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
        // (The index wraps to huge for 0; its shard is this one.)
        const uintptr_t index = ((value & kIndexMask) - 1) / kShards;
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

    static constexpr size_t kReservedSlots = 64;

    const size_t shard_;
    platform::SpinningMutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
};

// The shard a handle's value names (any value names one). Never destroyed:
// handles may still be closed from other static destructors at exit.
Table& TheTable(size_t shard) {
    static Shards<Table> tables([](void* place, size_t i) { new (place) Table(i); });
    return tables[shard];
}

Table& ShardOf(HANDLE handle) {
    return TheTable(((reinterpret_cast<uintptr_t>(handle) & kIndexMask) - 1) % kShards);
}

// Made before main, on the main thread, so that their first use on another
// thread allocates nothing.
[[maybe_unused]] const bool g_tableMade = (TheTable(0), true);

// Blocks of kSmallObjectBytes, carved from chunks mapped for them and kept
// on a free list; chunks are never given back (the blocks in use at once are
// a few for each file open at once).
class SmallBlocks {
public:
    SmallBlocks() = default;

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

    friend SmallBlocks& TheBlocks(size_t shard);
    friend void LockBlocksForFork();
    friend void UnlockBlocksAfterFork();

    platform::SpinningMutex mutex_;  // held across a fork, so the child finds it free
    Block* free_ = nullptr;
};

// As the handle table, one set of blocks a shard: a thread takes blocks from
// its own and gives them back to its own, whoever took them.
SmallBlocks& TheBlocks(size_t shard);

void LockBlocksForFork() {
    for (size_t i = 0; i < kShards; ++i) {
        TheBlocks(i).mutex_.lock();
    }
}

void UnlockBlocksAfterFork() {
    for (size_t i = kShards; i-- > 0;) {
        TheBlocks(i).mutex_.unlock();
    }
}

SmallBlocks& TheBlocks(size_t shard) {
    // Never destroyed (they outlive static destructors), and not on the heap
    // either, whichever thread comes first.
    static Shards<SmallBlocks> blocks([](void* place, size_t) { new (place) SmallBlocks; });
    static const bool forkSafe =
        pthread_atfork(LockBlocksForFork, UnlockBlocksAfterFork, UnlockBlocksAfterFork) == 0;
    static_cast<void>(forkSafe);
    return blocks[shard];
}

[[maybe_unused]] const bool g_blocksMade = (TheBlocks(0), true);

}  // namespace

namespace platform {

void* AllocateSmallObject(size_t size) noexcept {
    return size <= kSmallObjectBytes ? TheBlocks(ThreadShard()).Take() : nullptr;
}

void FreeSmallObject(void* object) noexcept {
    if (object != nullptr) {
        TheBlocks(ThreadShard()).Give(object);
    }
}

HANDLE RegisterHandle(HandlePtr object) {
    const size_t own = ThreadShard();
    for (size_t i = 0; i < kShards; ++i) {
        HANDLE handle = TheTable((own + i) % kShards).Add(object);
        if (handle != nullptr || GetLastError() != ERROR_TOO_MANY_OPEN_FILES) {
            return handle;
        }
    }
    return nullptr;  // every shard full; the object goes
}

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
    return ShardOf(handle).Find(handle, kind, kind);
}

HandlePtr UnregisterHandle(HANDLE handle, HandleKind kind, HandleKind otherKind) {
    return ShardOf(handle).Remove(handle, kind, otherKind);
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE object) {
    platform::ErrnoGuard errnoGuard;
    // Search handles are closed by FindClose only, as on Win32.
    HandlePtr released = platform::UnregisterHandle(object, HandleKind::File, HandleKind::Mapping);
    return released != nullptr ? TRUE : FALSE;
}
