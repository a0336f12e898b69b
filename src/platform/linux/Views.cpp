// Read-only views of file mappings: a copy read into a pool for small
// views, a mapping of the file for large ones, and the registry that
// UnmapViewOfFile undoes them by.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "DoubleMapping.h"
#include "ErrnoGuard.h"
#include "Handles.h"
#include "LastError.h"
#include "Mapping.h"
#include "SpinningMutex.h"
#include "ViewCopyLimits.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::Mapping;

// A small view is a copy: one pread into a slot of a pool, cheaper than a
// mapping up to kViewCopyLimit. The pool is a DoubleMapping, written
// through one mapping and viewed through a read-only one, so a copied view
// is read-only memory at no cost per view (docs/views.md has the figures).
// Slots are reused from view to view, while the registry still knows only
// the views that are live. Callers on several threads each hold a view or
// two at once, so pools are added as the live views need them, up to
// kViewCopyPools; past that, views are mapped.

// Whole pages of every page size Linux runs with (up to 64 KiB), so that a
// slot's zeroed tail (PageTail) never reaches into the next slot.
static_assert(platform::kViewCopyLimit % 65536 == 0, "slots must be whole pages");

// Pools are made in the registry's own room (see PoolRoom), not on the heap.
class CopyPool {
public:
    CopyPool() : memory_("diglist-views", platform::kViewCopyLimit * platform::kViewCopySlots) {}

    /// False when the system refused the memory.
    bool Ok() const { return memory_.Ok(); }

    /// A free slot, now in use; -1 when all are.
    int Take() {
        for (int slot = 0; slot < platform::kViewCopySlots; ++slot) {
            if (!used_[slot]) {
                used_[slot] = true;
                ++live_;
                return slot;
            }
        }
        return -1;
    }
    void Give(int slot) {
        used_[slot] = false;
        --live_;
    }
    bool Idle() const { return live_ == 0; }
    /// Given up at a fork: no slot is taken from it any more, and it goes
    /// with the last view in it.
    void Retire() { retired_ = true; }
    bool Retired() const { return retired_; }

    unsigned char* Writable(int slot) const { return memory_.Writable() + Offset(slot); }
    const unsigned char* Readable(int slot) const { return memory_.Readable() + Offset(slot); }

private:
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    static size_t Offset(int slot) { return static_cast<size_t>(slot) * platform::kViewCopyLimit; }

    platform::DoubleMapping memory_;
    bool used_[platform::kViewCopySlots] = {};
    int live_ = 0;
    bool retired_ = false;
};

// Room for the pools in use and those given up at forks that still hold
// views: made by whichever thread first finds the pools full, so not on the
// heap (see Handles.h), and with no lock of another's taken in a fork's
// handler. Under the registry's lock.
class PoolRoom {
public:
    /// A new pool; null when there is no room or, `refused` set, when the
    /// system refuses the memory.
    CopyPool* Make(bool* refused) {
        for (int i = 0; i < kPlaces; ++i) {
            if (!used_[i]) {
                CopyPool* pool = new (places_[i].bytes) CopyPool;
                if (!pool->Ok()) {
                    pool->~CopyPool();
                    *refused = true;
                    return nullptr;
                }
                used_[i] = true;
                return pool;
            }
        }
        return nullptr;
    }
    void Destroy(CopyPool* pool) {
        for (int i = 0; i < kPlaces; ++i) {
            if (reinterpret_cast<unsigned char*>(pool) == places_[i].bytes) {
                pool->~CopyPool();
                used_[i] = false;
                return;
            }
        }
    }

private:
    // Twice the pools in use: a fork with views live in every pool leaves
    // room for a new set.
    static constexpr int kPlaces = 2 * platform::kViewCopyPools;
    struct Place {
        alignas(CopyPool) unsigned char bytes[sizeof(CopyPool)];
    };
    Place places_[kPlaces];
    bool used_[kPlaces] = {};
};

// One live view: what UnmapViewOfFile needs to undo it.
struct View {
    enum Kind {
        kMapped,    // a mapping of the file
        kPoolSlot,  // a slot of the copy pool
    };
    uintptr_t base;
    size_t length;
    Kind kind;
    CopyPool* pool;  // for a pool slot, until the registry gives it back
    int slot;
};

class ViewRegistry {
public:
    ViewRegistry() {
        // Room for the views live at once, a few a thread, so adding one
        // allocates nothing.
        records_.reserve(256);
        // The pools' pages are shared memory, so a forked child would write
        // into the same slots as its parent. At a fork the pools are given up
        // on both sides: the views live in them stay readable (the child's
        // copies included) and new views go to new pools.
        pthread_atfork(BeforeFork, AfterFork, AfterFork);
    }

    /// A copied view of view->length bytes: a free slot, entered as a live
    /// view at once (one lock a view, with the unmap's); false when no slot
    /// is free and no pool can be had, or no record either. The caller then
    /// fills the slot, or takes the view out again.
    bool AddCopy(View* view) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        if (!TakeSlotLocked(&view->pool, &view->slot)) {
            return false;
        }
        view->base = reinterpret_cast<uintptr_t>(view->pool->Readable(view->slot));
        view->kind = View::kPoolSlot;
        if (!AddLocked(*view)) {
            GiveSlotLocked(view->pool, view->slot);
            return false;
        }
        return true;
    }

    void GiveSlot(CopyPool* pool, int slot) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        GiveSlotLocked(pool, slot);
    }

    bool Add(const View& view) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        return AddLocked(view);
    }

    /// Takes out the view that holds the address (Win32 accepts any address
    /// inside a view) and gives its slot back: false when none does. A
    /// mapped view is left for the caller to unmap.
    bool Remove(const void* address, View* view) {
        std::lock_guard<platform::SpinningMutex> lock(mutex_);
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        auto next = std::upper_bound(records_.begin(), records_.end(), at, BaseBelow);
        if (next == records_.begin()) {
            return false;
        }
        const auto found = next - 1;
        if (at - found->base >= found->length) {
            return false;
        }
        *view = *found;
        records_.erase(found);
        if (view->pool != nullptr) {
            GiveSlotLocked(view->pool, view->slot);
            view->pool = nullptr;  // given back already
        }
        return true;
    }

private:
    static bool BaseBelow(uintptr_t address, const View& view) { return address < view.base; }

    bool AddLocked(const View& view) {
        const auto at = std::upper_bound(records_.begin(), records_.end(), view.base, BaseBelow);
        try {
            records_.insert(at, view);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    bool TakeSlotLocked(CopyPool** pool, int* slot) {
        // The first pools first, so that the slots in use stay few and warm.
        for (int i = 0; i < poolCount_; ++i) {
            const int taken = pools_[i]->Take();
            if (taken >= 0) {
                *pool = pools_[i];
                *slot = taken;
                return true;
            }
        }
        if (poolCount_ == platform::kViewCopyPools || poolRefused_) {
            return false;
        }
        // Refused, mapping serves every further view (until a fork).
        CopyPool* added = room_.Make(&poolRefused_);
        if (added == nullptr) {
            return false;
        }
        pools_[poolCount_++] = added;
        *pool = added;
        *slot = added->Take();
        return true;
    }

    void GiveSlotLocked(CopyPool* pool, int slot) {
        pool->Give(slot);
        if (pool->Retired() && pool->Idle()) {
            room_.Destroy(pool);  // given up at a fork, and now without views
        }
    }

    static void BeforeFork();
    static void AfterFork();

    platform::SpinningMutex mutex_;
    std::vector<View> records_;  // by base address
    PoolRoom room_;
    CopyPool* pools_[platform::kViewCopyPools] = {};
    int poolCount_ = 0;
    bool poolRefused_ = false;
};

ViewRegistry& TheViews() {
    // Never destroyed (it outlives static destructors), and not on the heap
    // either, whichever thread comes first (see Handles.h).
    alignas(ViewRegistry) static unsigned char storage[sizeof(ViewRegistry)];
    static ViewRegistry* views = new (storage) ViewRegistry;
    return *views;
}

// Made before main, on the main thread, so that its first use on another
// thread allocates nothing.
[[maybe_unused]] const bool g_registryMade = (TheViews(), true);

void ViewRegistry::BeforeFork() {
    ViewRegistry& views = TheViews();
    views.mutex_.lock();  // held across the fork, so both sides see one state
    for (int i = 0; i < views.poolCount_; ++i) {
        CopyPool* old = views.pools_[i];
        old->Retire();
        if (old->Idle()) {
            views.room_.Destroy(old);
        }
    }
    views.poolCount_ = 0;
    views.poolRefused_ = false;
}

void ViewRegistry::AfterFork() { TheViews().mutex_.unlock(); }

// Reads the file's first `length` bytes; false, with the last error, when
// the file ends sooner (it shrank since open: ERROR_READ_FAULT, the code of
// a mapped view's read past a new end) or the read fails.
bool ReadWhole(int fd, unsigned char* into, size_t length) {
    size_t done = 0;
    bool madeBlocking = false;
    while (done < length) {
        const ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            SetLastError(ERROR_READ_FAULT);
            return false;
        } else if (errno == EAGAIN && !madeBlocking) {
            // The open's O_NONBLOCK, heeded after all by this file system.
            const int flags = fcntl(fd, F_GETFL);
            madeBlocking = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
            if (!madeBlocking) {
                platform::SetLastErrorFromErrno(EAGAIN);
                return false;
            }
        } else if (errno != EINTR) {
            platform::SetLastErrorFromErrno(errno);
            return false;
        }
    }
    return true;
}

// Bytes from `length` to the end of its last page. The slots are whole
// pages, so that stays inside the slot.
size_t PageTail(size_t length) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t used = length % page;
    return used == 0 ? 0 : page - used;
}

// Undoes a view that is out of the registry (or never got in).
void Undo(const View& view) {
    switch (view.kind) {
    case View::kPoolSlot:
        if (view.pool != nullptr) {
            TheViews().GiveSlot(view.pool, view.slot);
        }
        break;
    case View::kMapped:
        munmap(reinterpret_cast<void*>(view.base), view.length);
        break;
    }
}

}  // namespace

LPVOID WINAPI MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh,
                            DWORD fileOffsetLow, SIZE_T numberOfBytesToMap) {
    platform::ErrnoGuard errnoGuard;
    const Mapping* object =
        static_cast<const Mapping*>(platform::LookupHandle(fileMappingObject, HandleKind::Mapping));
    if (object == nullptr) {
        return nullptr;
    }
    if (desiredAccess != FILE_MAP_READ) {
        SetLastError(ERROR_ACCESS_DENIED);  // the mapping is read-only
        return nullptr;
    }
    if (fileOffsetHigh != 0 || fileOffsetLow != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (numberOfBytesToMap > object->Size()) {
        SetLastError(ERROR_ACCESS_DENIED);  // Win32's answer to a view past the mapping
        return nullptr;
    }
    const uint64_t length = numberOfBytesToMap != 0 ? numberOfBytesToMap : object->Size();
    if (length > SIZE_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    View view = {0, static_cast<size_t>(length), View::kMapped, nullptr, -1};
    if (view.length <= platform::kViewCopyLimit && TheViews().AddCopy(&view)) {
        unsigned char* into = view.pool->Writable(view.slot);
        void* base = reinterpret_cast<void*>(view.base);
        if (!ReadWhole(object->Fd(), into, view.length)) {
            View taken;
            TheViews().Remove(base, &taken);
            return nullptr;
        }
        // As in a mapping, the rest of the last page reads as zeros, not as
        // what an earlier view left in the slot.
        std::memset(into + view.length, 0, PageTail(view.length));
        return base;
    }
    // Large views stay plain mappings: no flag or advice measured better.
    void* base = mmap(nullptr, view.length, PROT_READ, MAP_SHARED, object->Fd(), 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view.base = reinterpret_cast<uintptr_t>(base);
    if (!TheViews().Add(view)) {
        Undo(view);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
    platform::ErrnoGuard errnoGuard;
    View view;
    if (!TheViews().Remove(baseAddress, &view)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Undo(view);
    return TRUE;
}
