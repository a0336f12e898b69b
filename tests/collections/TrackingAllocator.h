// Replaces the global allocation functions of the test program that links
// TrackingAllocator.cpp: releases can be logged, and the next nothrow allocation can be made
// to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracking_allocator {

struct Release {
    uintptr_t address;  ///< an address, not a pointer: the memory is gone
    bool array;         ///< through operator delete[]
};

/// False when something else has taken over the global allocator (a memory checker such as
/// valgrind does), so that this one sees nothing.
bool InPlace();

/// Starts logging the non-null pointers passed to operator delete and delete[].
void StartLog();
/// Stops logging; returns the releases seen since StartLog, in order.
std::vector<Release> StopLog();
/// Makes the next nothrow allocation (single or array) return null.
void FailNextNothrowAllocation();
/// True while that failure has not been used up.
bool NothrowFailurePending();

}  // namespace tracking_allocator
