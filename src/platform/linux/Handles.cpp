// The handle table and CloseHandle, and the workers' own descriptor tables.
// A HANDLE is a slot's index and its generation, so any value, stale or made
// up, is checked against the table instead of being dereferenced.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "Handles.h"
#include "LastError.h"
#include "Platform.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::HandleObject;
using platform::HandlePtr;

// ThreadSanitizer would take two tables' descriptor 8 for one file.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnTables = false;
#else
constexpr bool kOwnTables = true;
#endif

// One count for the stamps of opens and of tables copied, so that the two
// are ordered: a stamp below a copy's was taken, after its open returned,
// before the copy was made.
std::atomic<uint64_t> g_stamps{0};

// 0: the process's table; a copy's is the stamp taken before it was made.
thread_local uint64_t t_table = 0;

// The low half of the value holds index + 1 (so no handle is 0), the high
// half the generation, whose top bit stays clear (so no handle is all ones,
// INVALID_HANDLE_VALUE).
constexpr unsigned kIndexBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kIndexMask = (static_cast<uintptr_t>(1) << kIndexBits) - 1;
constexpr uintptr_t kGenerationLimit = static_cast<uintptr_t>(1) << (kIndexBits - 1);
constexpr size_t kMaxSlots = static_cast<size_t>(kIndexMask - 1);

// A thread enters its handles in a shard of its own (another when that one
// is full), so that threads opening files at once do not queue on one lock
// (docs/views.md). A handle's index tells its shard.
constexpr size_t kShards = 16;

size_t ThreadShard() {
    static std::atomic<size_t> next{0};
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

// Lookup reads a slot without the lock. A handle is used on the thread whose
// descriptor table it is in (Locate checks), so a lookup never meets its own
// handle's closing; it may meet the slot's reuse for another, whose
// generation differs. Chunks of slots never move.
struct Slot {
    std::atomic<uintptr_t> generation{1};
    std::atomic<HandleObject*> object{nullptr};  // owned
};

// A million handles a shard: more than the descriptors a process may have.
constexpr size_t kChunkSlots = 1024;
constexpr size_t kShardSlots = std::min(kMaxSlots / kShards, size_t{1} << 20);
constexpr size_t kChunks = (kShardSlots + kChunkSlots - 1) / kChunkSlots;

// A cache line each: one shard's lock takes no line of its neighbour's.
class alignas(64) Table {
public:
    /// The new handle, or null with the object left in `object`: `*full`
    /// when this shard is, else ERROR_NOT_ENOUGH_MEMORY.
    HANDLE Register(HandlePtr& object, size_t shard, bool* full) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else if (used_ >= kShardSlots) {
            *full = true;
            return nullptr;
        } else {
            std::atomic<Slot*>& chunk = chunks_[used_ / kChunkSlots];
            try {
                // Room in the free list now, so that a close needs none.
                if (free_.capacity() < used_ + 1) {
                    free_.reserve(2 * (used_ + 1));
                }
                if (chunk.load(std::memory_order_relaxed) == nullptr) {
                    chunk.store(new Slot[kChunkSlots], std::memory_order_release);
                }
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            index = used_++;
        }
        Slot& slot = At(index);
        slot.object.store(object.release(), std::memory_order_release);
        return reinterpret_cast<HANDLE>(
            (slot.generation.load(std::memory_order_relaxed) << kIndexBits) |
            (index * kShards + shard + 1));
    }

    HandlePtr Unregister(HANDLE handle, HandleKind kind, HandleKind otherKind) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t index;
        if (Locate(handle, kind, otherKind, &index) == nullptr) {
            return nullptr;
        }
        Slot& slot = At(index);
        HandlePtr object(slot.object.exchange(nullptr, std::memory_order_acq_rel));
        const uintptr_t generation = slot.generation.load(std::memory_order_relaxed);
        slot.generation.store(generation + 1 < kGenerationLimit ? generation + 1 : 1,
                              std::memory_order_release);
        free_.push_back(index);  // room reserved in Register
        return object;
    }

    /// The live object behind the handle, its slot's index in `*index`.
    HandleObject* Locate(HANDLE handle, HandleKind kind, HandleKind otherKind, size_t* index) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        // (The index wraps to huge for 0; its shard is this one.)
        *index = ((value & kIndexMask) - 1) / kShards;
        Slot* chunk = *index < kShardSlots
                          ? chunks_[*index / kChunkSlots].load(std::memory_order_acquire)
                          : nullptr;
        if (chunk != nullptr) {
            Slot& slot = chunk[*index % kChunkSlots];
            // The generation first: an object read under it is the handle's.
            if (slot.generation.load(std::memory_order_acquire) == value >> kIndexBits) {
                HandleObject* object = slot.object.load(std::memory_order_acquire);
                if (object != nullptr && (object->Kind() == kind || object->Kind() == otherKind) &&
                    object->Table() == platform::CurrentDescriptorTable()) {
                    return object;
                }
            }
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }

private:
    Slot& At(size_t index) {
        return chunks_[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
    }

    std::mutex mutex_;
    std::atomic<Slot*> chunks_[kChunks] = {};
    size_t used_ = 0;  // slots handed out at least once
    std::vector<size_t> free_;
};

// Any value names a shard. Never destroyed: handles may still be closed
// from static destructors at exit.
Table& ShardOf(uintptr_t shard) {
    static Table* const tables = new Table[kShards];
    return tables[shard % kShards];
}

Table& ShardOf(HANDLE handle) {
    return ShardOf((reinterpret_cast<uintptr_t>(handle) & kIndexMask) - 1);
}

}  // namespace

namespace platform {

uint64_t CurrentDescriptorTable() { return t_table; }

uint64_t StampOpen() { return g_stamps.fetch_add(1) + 1; }

bool HoldsDescriptorOf(uint64_t stamp) { return t_table == 0 || stamp < t_table; }

void BeginWorkerThread() {
    platform::ErrnoGuard errnoGuard;
    if (!kOwnTables || t_table != 0) {
        return;
    }
    const uint64_t stamp = StampOpen();
    // Without a copy (a system that refuses it) the thread goes on in the
    // process's table, as any other thread does.
    if (unshare(CLONE_FILES) == 0) {
        t_table = stamp;
    }
}

HandleObject::HandleObject(HandleKind kind) : kind_(kind), table_(CurrentDescriptorTable()) {}

HANDLE RegisterHandle(HandlePtr object) {
    const size_t own = ThreadShard();
    for (size_t i = 0; i < kShards; ++i) {
        const size_t shard = (own + i) % kShards;
        bool full = false;
        HANDLE handle = ShardOf(shard).Register(object, shard, &full);
        if (!full) {
            return handle;
        }
    }
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;  // the object goes
}

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
    size_t index;
    return ShardOf(handle).Locate(handle, kind, kind, &index);
}

HandlePtr UnregisterHandle(HANDLE handle, HandleKind kind, HandleKind otherKind) {
    return ShardOf(handle).Unregister(handle, kind, otherKind);
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE object) {
    platform::ErrnoGuard errnoGuard;
    // Search handles are closed by FindClose only, as on Win32.
    HandlePtr released = platform::UnregisterHandle(object, HandleKind::File, HandleKind::Mapping);
    return released != nullptr ? TRUE : FALSE;
}
