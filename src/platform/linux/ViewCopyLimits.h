// The two limits of the copied views, for the layer, its tests and benchmarks.
#pragma once

#include <cstddef>

namespace platform {

/// A view of at most this many bytes is read into a buffer of the layer's
/// with one pread instead of being mapped: reading wins up to here and is
/// even to 256 KiB (docs/views.md has the figures and how to take them).
constexpr size_t kViewCopyLimit = 128 * 1024;

/// The slots of one pool of copied views, and how many pools there may be:
/// the views live at once that are copies, one for each of 64 threads that
/// each hold one view at a time. Further ones are mapped.
constexpr int kViewCopySlots = 8;
constexpr int kViewCopyPools = 8;

}  // namespace platform
