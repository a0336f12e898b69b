/*
 * Routes the replaced forms of operator new and operator delete to malloc and free, keeping
 * counts, an optional log of releases and a one-shot failure on the way. The new forms end in
 * Allocate, which counts, and the delete forms in ReleaseMemory, which counts and, between
 * StartLog and StopLog, records each non-null pointer. All of this lives in plain globals without
 * locks, so a test should allocate from one thread while it reads them.
 */
#include "TrackingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

using tracking_allocator::Release;

// Fixed storage: logging must not allocate from inside operator delete.
const size_t kLogCapacity = 16384;
Release g_log[kLogCapacity];
size_t g_logged = 0;
bool g_logOverflow = false;
bool g_logging = false;
bool g_failNextNothrow = false;
size_t g_allocations = 0;
size_t g_releases = 0;

void* Allocate(size_t size) {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// The flag is cleared before null is returned, so exactly one call fails. That call never reaches
// Allocate and is not counted.
void* AllocateNothrow(size_t size) {
    if (g_failNextNothrow) {
        g_failNextNothrow = false;
        return nullptr;
    }
    return Allocate(size);
}

// Null pointers are counted but not logged: InPlace counts calls, while a log is about memory
// really given back.
void ReleaseMemory(void* p, bool array) {
    ++g_releases;
    if (g_logging && p != nullptr) {
        if (g_logged < kLogCapacity) {
            g_log[g_logged++] = Release{reinterpret_cast<uintptr_t>(p), array};
        } else {
            g_logOverflow = true;
        }
    }
    std::free(p);
}

}  // namespace

namespace tracking_allocator {

bool InPlace() {
    // A checker may take over only some of the forms, so each one is tried, through
    // pointers so that the calls are not inlined into this file's own definitions.
    void* (*volatile newSingle)(size_t) = static_cast<void* (*)(size_t)>(&::operator new);
    void* (*volatile newArray)(size_t) = static_cast<void* (*)(size_t)>(&::operator new[]);
    void* (*volatile newNothrow)(size_t, const std::nothrow_t&) noexcept =
        static_cast<void* (*)(size_t, const std::nothrow_t&) noexcept>(&::operator new);
    void* (*volatile newArrayNothrow)(size_t, const std::nothrow_t&) noexcept =
        static_cast<void* (*)(size_t, const std::nothrow_t&) noexcept>(&::operator new[]);
    void (*volatile deleteSingle)(void*) noexcept =
        static_cast<void (*)(void*) noexcept>(&::operator delete);
    void (*volatile deleteSized)(void*, size_t) noexcept =
        static_cast<void (*)(void*, size_t) noexcept>(&::operator delete);
    void (*volatile deleteArray)(void*) noexcept =
        static_cast<void (*)(void*) noexcept>(&::operator delete[]);

    // Only differences count, since the program has allocated before. A nothrow failure still
    // pending would be used up here: allocations would rise by 3 instead of 4 and the result would
    // be false.
    size_t allocations = g_allocations;
    size_t releases = g_releases;
    deleteSingle(newSingle(1));
    deleteArray(newArray(1));
    deleteSized(newNothrow(1, std::nothrow), 1);
    deleteArray(newArrayNothrow(1, std::nothrow));
    return g_allocations == allocations + 4 && g_releases == releases + 4;
}

void StartLog() {
    // Resetting the length is enough; older entries past g_logged are not read.
    g_logged = 0;
    g_logOverflow = false;
    g_logging = true;
}

std::vector<Release> StopLog() {
    // Logging must end before the vector is built, because growing it in push_back releases its
    // first buffer through operator delete, and that would land in the log.
    g_logging = false;
    std::vector<Release> out(g_log, g_log + g_logged);
    if (g_logOverflow) {
        out.push_back(Release{0, false});  // never logged otherwise: fails comparisons
    }
    return out;
}

void FailNextNothrowAllocation() { g_failNextNothrow = true; }

bool NothrowFailurePending() { return g_failNextNothrow; }

}  // namespace tracking_allocator

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }

// The sized and nothrow forms ignore their extra argument, as free needs only the pointer; what is
// kept is single or array.
void operator delete(void* p) noexcept { ReleaseMemory(p, false); }
void operator delete(void* p, size_t) noexcept { ReleaseMemory(p, false); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p, false); }
void operator delete[](void* p) noexcept { ReleaseMemory(p, true); }
void operator delete[](void* p, size_t) noexcept { ReleaseMemory(p, true); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseMemory(p, true); }
