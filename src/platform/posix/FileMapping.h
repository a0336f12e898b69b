// How the layer gives out views, for its tests and benchmarks.
#pragma once

#include <cstddef>

namespace platform {

/// A view of at most this many bytes is read into a buffer of the layer's
/// with one pread instead of being mapped. Measured on cached files here
/// (view_bench: open, fstat, view, digest with the SHA-NI engine, drop,
/// close; read time / mapped time): 0.44 at 100 B, 0.56 at 4 KiB, 0.73 at
/// 16 KiB, 0.89 at 64 KiB, 0.95 at 128 KiB, 0.99-1.02 at 256 KiB, 1.05 at
/// 512 KiB. Without the engine (each line read once) reading stays ahead up
/// to 512 KiB: a mapping and its unmapping cost some 7 us, a copy some
/// 0.1 ms per MiB, and the engine hides part of the difference. The whole
/// tool (bench_tool.py --files, reading up to 1 MiB against mapping all):
/// 0.63 at 4 KiB, 0.88 at 64 KiB, 1.00 at 192 KiB, 0.97 at 256 KiB, 1.01 at
/// 512 KiB, 1.08 at 768 KiB. So reading pays up to 128 KiB and is even to
/// 256 KiB; the limit sits where it still wins, for a smaller pool.
constexpr size_t kViewCopyLimit = 128 * 1024;

/// How many read views may be live at once; further ones are mapped.
constexpr int kViewCopySlots = 4;

}  // namespace platform
