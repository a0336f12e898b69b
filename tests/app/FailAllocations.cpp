/*
 * Replaces the global operators new and delete so that a test can make allocations of one chosen
 * size fail. The FailAllocationsOf constructor fills the shared atomics, the replaced forms of new
 * ask FailNow before they reach malloc, and the destructor ends the failures by setting the size
 * to 0. That state is global, so a second object overwrites the settings of the first and their
 * scopes must not overlap.
 */
#include "FailAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Atomic, as the listing's workers allocate while a test sets them.
std::atomic<size_t> g_failSize{0};
std::atomic<int> g_failSkip{0};
std::atomic<bool> g_failThrowing{false};
std::atomic<int> g_failed{0};

bool FailNow(std::size_t size) {
    if (g_failSize == 0 || size != g_failSize) {
        return false;
    }
    // fetch_sub gives the count from before the subtraction: with a skip of 1 the first match sees
    // 1 and passes, the second sees 0 and fails, and later ones see negative counts and fail too.
    if (g_failSkip.fetch_sub(1) > 0) {
        return false;
    }
    ++g_failed;
    return true;
}

}  // namespace

FailAllocationsOf::FailAllocationsOf(size_t size, int skip, bool throwing) {
    g_failSize = size;
    g_failSkip = skip;
    g_failThrowing = throwing;
    g_failed = 0;
}

int FailAllocationsOf::Fired() const { return g_failed; }

FailAllocationsOf::~FailAllocationsOf() { g_failSize = 0; }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (FailNow(size)) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (FailNow(size)) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

// The plain forms must pair with the replaced nothrow ones.
void* operator new(std::size_t size) {
    // The flag is tested first, so that without it plain allocations of this size do not use up
    // the skip count meant for the nothrow ones.
    if (g_failThrowing && FailNow(size)) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
