#include "DescriptorTables.h"

#include <sched.h>

#include <atomic>

#include "ErrnoGuard.h"
#include "Platform.h"

namespace {

// ThreadSanitizer takes a descriptor number for one file in the whole
// process, so two workers' own tables, each with its descriptor 8, would
// read as a race on one file; under it the workers share the process's.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnTables = false;
#else
constexpr bool kOwnTables = true;
#endif

// One count for the stamps of opens and of tables copied, so that the two
// are ordered: a stamp below a copy's was taken, after its open returned,
// before the copy was made.
std::atomic<uint64_t> g_stamps{0};

thread_local uint64_t t_table = 0;     // 0: the process's table
thread_local uint64_t t_copiedAt = 0;  // the stamp taken before the copy

}  // namespace

namespace platform {

uint64_t CurrentDescriptorTable() { return t_table; }

uint64_t StampOpen() { return g_stamps.fetch_add(1) + 1; }

bool HoldsDescriptorOf(uint64_t stamp) { return t_table == 0 || stamp < t_copiedAt; }

void BeginWorkerThread() {
    platform::ErrnoGuard errnoGuard;
    if (!kOwnTables || t_table != 0) {
        return;
    }
    const uint64_t stamp = StampOpen();
    // Without a copy (a system that refuses it) the thread goes on in the
    // process's table, as any other thread does.
    if (unshare(CLONE_FILES) == 0) {
        t_copiedAt = stamp;
        t_table = stamp;
    }
}

}  // namespace platform
