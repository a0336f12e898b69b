// Allocation failures on demand, for the in-process tests of the two
// programs: the test program's replaced nothrow operator new fails for
// allocations of one size while a FailAllocationsOf is in scope.
#pragma once

#include <cstddef>

/// Makes the nothrow allocation of `size` bytes fail, after `skip` of that
/// size have passed, until scope exit; with `throwing`, the plain one too
/// (std::bad_alloc), as a string's. The working objects are made in a
/// fixed order, so each can be made to fail on its own even where two share
/// a size (the record list and the view, in a 32-bit build).
struct FailAllocationsOf {
    explicit FailAllocationsOf(size_t size, int skip = 0, bool throwing = false);
    ~FailAllocationsOf();
    /// How many allocations it has failed so far: a test that counts on one
    /// checks that it came.
    int Fired() const;
    FailAllocationsOf(const FailAllocationsOf&) = delete;
    FailAllocationsOf& operator=(const FailAllocationsOf&) = delete;
};
