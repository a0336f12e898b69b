// The stats of a search's entries, made ahead (see StatAhead.h).
//
// Bounds: at most kWindowFiles entries past the caller's current one are
// claimed. Workers sleep when the window is full and are woken once half of
// it is free again, so the caller's thread makes no system call for them
// item by item. They start with a search and are joined when it ends, at
// FindClose, and at exit.
#include "StatAhead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>

namespace platform {

namespace {

constexpr size_t kWindowFiles = 1024;
// Sleeping workers are woken when this share of the window is free again.
constexpr int64_t kWakeRoom = static_cast<int64_t>(kWindowFiles / 2);
// Below this many entries the threads would cost more than they save.
constexpr size_t kStartFrom = 32;
// How long the caller spins on an item in a worker's hands before it
// sleeps: a stat takes a worker a microsecond or two, a sleep and a wake-up
// longer, in system calls on both sides.
constexpr int kSpinsBeforeSleep = 4000;
// Workers' stacks: they make system calls and little else.
constexpr size_t kWorkerStack = 128 * 1024;

// The build's choice (-1: the layer's own), which a test may override.
constexpr int kBuiltWorkers = DIGLIST_STAT_AHEAD_WORKERS;
std::atomic<int> g_workersWanted{kBuiltWorkers};
std::atomic<void (*)(const char*)> g_hook{nullptr};

// The workers pay where the stats would otherwise bound the caller's own
// thread, which hands the entries out: with many cores. With few, they only
// take turns with the caller's own work and add their wake-ups. Measured
// over 100,000 files of 100 B (20,000 of 4 KiB), one worker on 4 cores cost
// 32 % (51 %); on 15 cores three saved 27 % (24 %). So none up to
// kCoresWithout cores, then one for every kCoresPerWorker, at most
// kMostWorkers.
constexpr int kCoresWithout = 4;
constexpr int kCoresPerWorker = 4;
constexpr int kMostWorkers = 4;

int DefaultWorkers() {
    cpu_set_t cores;
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0
                          ? CPU_COUNT(&cores)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return count <= kCoresWithout ? 0 : std::min(count / kCoresPerWorker, kMostWorkers);
}

// The searches whose workers may still run, so that the process joins them
// at exit.
class Live {
public:
    // Workers of a search never closed are joined before the process ends,
    // not cut off in the middle of a call.
    Live() { std::atexit(AtExit); }

    bool Register(StatAhead* search) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            live_.push_back(search);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    void Unregister(StatAhead* search) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(std::remove(live_.begin(), live_.end(), search), live_.end());
    }

private:
    static Live& Self();
    static void AtExit() {
        std::vector<StatAhead*> live;
        {
            std::lock_guard<std::mutex> lock(Self().mutex_);
            live = Self().live_;
        }
        for (StatAhead* search : live) {
            search->Stop();
        }
    }

    friend Live& TheLive();
    std::mutex mutex_;
    std::vector<StatAhead*> live_;
};

Live& TheLive() {
    static Live* live = new Live;  // outlives static destructors
    return *live;
}

Live& Live::Self() { return TheLive(); }

}  // namespace

void SetStatAheadWorkersForTesting(int workers) {
    g_workersWanted.store(workers >= 0 ? workers : kBuiltWorkers, std::memory_order_release);
}

void SetStatAheadHookForTesting(void (*hook)(const char*)) {
    g_hook.store(hook, std::memory_order_release);
}

EntryStat StatEntry(int directoryFd, const char* name) {
    EntryStat stat;
    if (fstatat(directoryFd, name, &stat.info, 0) == 0 ||
        fstatat(directoryFd, name, &stat.info, AT_SYMLINK_NOFOLLOW) == 0) {
        stat.outcome = EntryStat::kKnown;
    } else if (errno == ENOENT) {
        stat.outcome = EntryStat::kVanished;
    } else {
        // Listed but not examinable (a directory readable without search
        // permission).
        stat.outcome = EntryStat::kUnknown;
    }
    return stat;
}

struct StatAhead::Slot {
    std::atomic<bool> done{false};
    EntryStat stat;
};

StatAhead::StatAhead(int directoryFd, const std::vector<char>& names,
                     const std::vector<uint64_t>& order)
    : directoryFd_(directoryFd), names_(names), order_(order), count_(order.size()) {
    const int wanted = g_workersWanted.load(std::memory_order_acquire);
    const int workers = wanted >= 0 ? wanted : DefaultWorkers();
    if (workers <= 0 || count_ < kStartFrom) {
        return;
    }
    threads_.reserve(static_cast<size_t>(workers));  // may throw, before anything is held
    sync_.reset(new (std::nothrow) Sync);
    slots_.reset(new (std::nothrow) Slot[kWindowFiles]);
    if (sync_ == nullptr || slots_ == nullptr || !TheLive().Register(this)) {
        return;  // no room: the caller stats every entry
    }
    listed_ = true;

    // The workers take no signal: they stay with the threads that called.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_attr_t attributes;
    const bool haveAttributes = pthread_attr_init(&attributes) == 0;
    if (haveAttributes) {
        pthread_attr_setstacksize(&attributes, kWorkerStack);
    }
    for (int i = 0; i < workers; ++i) {
        pthread_t thread;
        // As many as the system gives (address space, thread limits).
        if (pthread_create(&thread, haveAttributes ? &attributes : nullptr, WorkerMain, this) !=
            0) {
            break;
        }
        threads_.push_back(thread);
    }
    if (haveAttributes) {
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

StatAhead::~StatAhead() {
    if (listed_) {
        TheLive().Unregister(this);
    }
    Stop();
}

void StatAhead::Stop() {
    if (sync_ == nullptr) {
        return;
    }
    std::vector<pthread_t> threads;
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        stop_.store(true, std::memory_order_relaxed);
        threads.swap(threads_);
    }
    sync_->work.notify_all();
    for (pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
}

void* StatAhead::WorkerMain(void* self) {
    static_cast<StatAhead*>(self)->Work();
    return nullptr;
}

// Claims take no lock: a worker moves claimNext_ on by one item with a
// compare-exchange, within the window that the caller's current_ opens, so
// the items the caller wants next are spread over all the workers. The lock
// is only for sleeping and waking.
void StatAhead::Work() {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) {
            break;
        }
        size_t item = claimNext_.load(std::memory_order_acquire);
        if (item >= count_) {
            break;
        }
        const int64_t limit =
            current_.load(std::memory_order_seq_cst) + static_cast<int64_t>(kWindowFiles);
        if (static_cast<int64_t>(item) >= limit) {
            // The window is full: sleep until half of it is free.
            const int64_t wakeAt =
                static_cast<int64_t>(item) - static_cast<int64_t>(kWindowFiles) + kWakeRoom;
            std::unique_lock<std::mutex> lock(sync_->mutex);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            while (!stop_.load(std::memory_order_relaxed) &&
                   current_.load(std::memory_order_seq_cst) < wakeAt) {
                // The earliest wake point of all sleepers; the caller clears
                // it when it wakes them, and who sleeps on sets it again.
                if (wakeAt < wakeAt_.load(std::memory_order_relaxed)) {
                    wakeAt_.store(wakeAt, std::memory_order_seq_cst);
                }
                sync_->work.wait(lock);
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        if (!claimNext_.compare_exchange_weak(item, item + 1, std::memory_order_acq_rel)) {
            continue;
        }
        Slot& slot = slots_[item % kWindowFiles];
        if (void (*hook)(const char*) = g_hook.load(std::memory_order_acquire)) {
            hook(NameAt(item));
        }
        slot.stat = StatEntry(directoryFd_, NameAt(item));
        slot.done.store(true, std::memory_order_seq_cst);
        if (callerWaiting_.load(std::memory_order_seq_cst)) {
            std::lock_guard<std::mutex> lock(sync_->mutex);
            sync_->done.notify_all();
        }
    }
}

EntryStat StatAhead::Take(size_t item) {
    if (!listed_) {
        return StatEntry(directoryFd_, NameAt(item));  // no workers
    }
    // The slot of the item before is free for the one a window further on,
    // which the new current_ lets be claimed.
    const int64_t previous = current_.load(std::memory_order_relaxed);
    if (previous >= 0) {
        slots_[static_cast<size_t>(previous) % kWindowFiles].done.store(false,
                                                                        std::memory_order_relaxed);
    }
    Slot& slot = slots_[item % kWindowFiles];
    current_.store(static_cast<int64_t>(item), std::memory_order_seq_cst);
    bool own = false;
    size_t next = claimNext_.load(std::memory_order_acquire);
    while (item >= next) {
        // No worker has got here: the caller does it itself.
        if (claimNext_.compare_exchange_weak(next, item + 1, std::memory_order_acq_rel)) {
            own = true;
        }
    }
    // A plain spin: the slot is a microsecond or two away, and a hint to the
    // core would be an instruction of one CPU family or another.
    for (int spin = 0;
         !own && spin < kSpinsBeforeSleep && !slot.done.load(std::memory_order_acquire); ++spin) {
    }
    if (!own && !slot.done.load(std::memory_order_seq_cst)) {
        callerWaiting_.store(true, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> lock(sync_->mutex);
        sync_->done.wait(lock, [&slot] { return slot.done.load(std::memory_order_seq_cst); });
        callerWaiting_.store(false, std::memory_order_relaxed);
    }
    if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
        static_cast<int64_t>(item) >= wakeAt_.load(std::memory_order_seq_cst)) {
        // Once: until a worker sleeps again, there is no one else to wake.
        std::lock_guard<std::mutex> lock(sync_->mutex);
        wakeAt_.store(INT64_MAX, std::memory_order_relaxed);
        sync_->work.notify_all();
    }
    return own ? StatEntry(directoryFd_, NameAt(item)) : slot.stat;
}

}  // namespace platform
