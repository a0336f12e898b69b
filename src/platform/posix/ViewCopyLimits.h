// The two limits of the copied views, for the layer, its tests and benchmarks.
#pragma once

#include <cstddef>

namespace platform {

/// A view of at most this many bytes is read into a buffer of the layer's
/// with one pread instead of being mapped: reading wins up to here and is
/// even to 256 KiB (docs/views.md has the figures and how to take them).
constexpr size_t kViewCopyLimit = 128 * 1024;

/// How many read views may be live at once; further ones are mapped.
constexpr int kViewCopySlots = 4;

}  // namespace platform
