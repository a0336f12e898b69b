// How the layer gives out views, for its tests and benchmarks.
#pragma once

#include <cstddef>

namespace platform {

/// A view of at most this many bytes is read into a buffer of the layer's
/// with one pread instead of being mapped. Measured on cached files with
/// view_bench (open, fstat, view, read every line, drop, close): reading
/// takes 0.27-0.46 of a mapping's time up to 16 KiB, 0.6 at 128 KiB and
/// 0.70-0.77 at 256 KiB; the two are even from 512 to 768 KiB and mapping
/// wins from 1 MiB (1.12-1.19). A mapping and its unmapping cost some 7 us
/// here, a copy some 0.1 ms per MiB.
constexpr size_t kViewCopyLimit = 256 * 1024;

/// How many read views may be live at once; further ones are mapped.
constexpr int kViewCopySlots = 4;

}  // namespace platform
