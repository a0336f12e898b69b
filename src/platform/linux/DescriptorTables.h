// Which descriptor table a thread uses: the process's, or, for a worker that
// asked for one (platform::BeginWorkerThread), a copy of its own, so that the
// workers' opens and closes take no lock on one shared table. The rules that
// keep handles and descriptors right across the tables are in docs/views.md.
#pragma once

#include <cstdint>

namespace platform {

/// This thread's table: 0 for the process's, another number for a copy.
uint64_t CurrentDescriptorTable();

/// A stamp for a descriptor opened just now, taken after its open returned.
uint64_t StampOpen();

/// Whether this thread's table holds the descriptors opened with `stamp`.
bool HoldsDescriptorOf(uint64_t stamp);

}  // namespace platform
