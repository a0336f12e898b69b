#include "DescriptorTables.h"

#include <sched.h>

#include <atomic>

#include "LastError.h"
#include "Platform.h"

namespace {

// ThreadSanitizer would take two tables' descriptor 8 for one file.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnTables = false;
#else
constexpr bool kOwnTables = true;
#endif

// One count for the stamps of opens and of tables copied, so that the two
// are ordered: a stamp below a copy's was taken, after its open returned,
// before the copy was made.
std::atomic<uint64_t> g_stamps{0};

// 0: the process's table; a copy's is the stamp taken before it was made.
thread_local uint64_t t_table = 0;

}  // namespace

namespace platform {

uint64_t CurrentDescriptorTable() { return t_table; }

uint64_t StampOpen() { return g_stamps.fetch_add(1) + 1; }

bool HoldsDescriptorOf(uint64_t stamp) { return t_table == 0 || stamp < t_table; }

void BeginWorkerThread() {
    platform::ErrnoGuard errnoGuard;
    if (!kOwnTables || t_table != 0) {
        return;
    }
    const uint64_t stamp = StampOpen();
    // Without a copy (a system that refuses it) the thread goes on in the
    // process's table, as any other thread does.
    if (unshare(CLONE_FILES) == 0) {
        t_table = stamp;
    }
}

}  // namespace platform
