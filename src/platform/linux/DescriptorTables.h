// Which descriptor table a thread uses: the process's, or, for a worker that
// asked for one (platform::BeginWorkerThread), a copy of its own, so that
// the workers' opens and closes take no lock on one shared table.
//
// Three rules keep handles and descriptors right across the tables:
// - a handle is used only in the table it was opened in: the handle table
//   refuses it elsewhere (ERROR_INVALID_HANDLE), so no descriptor number is
//   ever taken for another table's;
// - a descriptor opened before a worker's copy is in that copy too, under
//   the same number: an open is stamped (StampOpen), and a worker opens from
//   a search's directory only when the directory's stamp is older than its
//   copy (HoldsDescriptorOf);
// - closing a descriptor closes it in the caller's table alone: a worker's
//   copy goes when the worker ends, so the search's directory is closed by
//   the thread that opened it (the search's last reference is let go there,
//   after the workers are joined).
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
