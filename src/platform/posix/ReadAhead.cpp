// The read-ahead of a search's small files (see ReadAhead.h).
//
// Bounds: at most kWindowFiles entries past the caller's current one are
// claimed, and their bytes go into one ring of kRingBytes per search; a file
// that finds no room there is simply not read ahead. Workers sleep when the
// window is full and are woken once half of it is free again, so the
// caller's thread makes no system call for them item by item. They start
// with a search and are joined when it ends, at FindClose, and at exit.
#include "ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "DoubleMapping.h"
#include "OpenFile.h"
#include "RetryOnEintr.h"
#include "ViewCopyLimits.h"

namespace platform {

namespace {

constexpr size_t kRingBytes = 8u << 20;
constexpr size_t kWindowFiles = 1024;
constexpr int64_t kWindow = static_cast<int64_t>(kWindowFiles);
// Sleeping workers are woken when this share of the window is free again.
constexpr int64_t kWakeRoom = static_cast<int64_t>(kWindowFiles / 2);
// Every this many entries the caller has taken, the workers are told
// whether to go on reading: only if it opened a quarter of them at least. A
// caller that lists without opening (diglist-check --quick, say) gets the
// stats ahead but no reads it would not use.
constexpr int kJudgeEvery = 128;
// Below this many entries the threads would cost more than they save.
constexpr size_t kStartFrom = 32;
// Items a worker claims at once. One: claims take no lock, and the items
// the caller will want next are then spread over all the workers.
constexpr size_t kClaimBatch = 1;
// How long the caller spins on an item in a worker's hands before it
// sleeps: an item takes a worker some microseconds, a sleep and a wake-up
// about as long again, in system calls on both sides.
constexpr int kSpinsBeforeSleep = 4000;
// Workers' stacks: they make system calls and little else.
constexpr size_t kWorkerStack = 256 * 1024;

// The build's choice (-1: the layer's own), which a test may override.
constexpr int kBuiltWorkers = DIGLIST_READ_AHEAD_WORKERS;
std::atomic<int> g_workersWanted{kBuiltWorkers};
std::atomic<int (*)(ReadAheadStep, const char*)> g_fault{nullptr};

// A spinning thread's hint to the core that it waits; nothing on a CPU
// without one.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

int Fault(ReadAheadStep step, const char* name) {
    int (*hook)(ReadAheadStep, const char*) = g_fault.load(std::memory_order_acquire);
    return hook != nullptr ? hook(step, name) : 0;
}

// The cores this process may run on, less the caller's own, at most 8: on
// 15 cores 8 workers did best of 1, 2, 4, 8 and 12 (bench_tool.py --workers;
// the README has the figures), and one core leaves nothing to overlap.
int DefaultWorkers() {
    cpu_set_t cores;
    int count = sched_getaffinity(0, sizeof cores, &cores) == 0
                    ? CPU_COUNT(&cores)
                    : static_cast<int>(std::thread::hardware_concurrency());
    return std::max(0, std::min(count - 1, 8));
}

}  // namespace

// Every ring that exists, so that a fork finds none locked (a worker may
// still hold one that an earlier fork gave up).
bool AddRing(ReadAheadRing* ring);
void RemoveRing(ReadAheadRing* ring);

// --- The ring of read bytes --------------------------------------------------
//
// A DoubleMapping: the workers write through one mapping, the views
// read through the other, read-only one (as the copy pool does). Regions
// are whole pages taken at the head; they are given back in any order and
// the tail moves over what is given back. The ring lives while its search
// holds it or any region is out; at a fork it is given up on both sides
// (new regions come from a new ring), so that no side writes into pages
// the other still views.
class ReadAheadRing {
public:
    static ReadAheadRing* Make() {
        ReadAheadRing* ring = new (std::nothrow) ReadAheadRing;
        if (ring != nullptr && (!ring->Ready() || !AddRing(ring))) {
            delete ring;
            ring = nullptr;
        }
        return ring;
    }

    size_t Page() const { return page_; }

    /// A region for `bytes` bytes: false when there is no room.
    bool Allocate(size_t bytes, uint64_t* start, size_t* pages) {
        const size_t wanted = (bytes + page_ - 1) / page_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (retired_.load(std::memory_order_relaxed)) {
            return false;
        }
        Advance();
        const size_t at = static_cast<size_t>(head_ % pages_);
        const size_t skip = at + wanted > pages_ ? pages_ - at : 0;  // regions never wrap
        if (head_ - tail_ + skip + wanted > pages_) {
            return false;
        }
        for (size_t i = 0; i < skip; ++i) {
            given_[at + i].store(1, std::memory_order_relaxed);
        }
        head_ += skip;
        *start = head_;
        *pages = wanted;
        head_ += wanted;
        references_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    /// Gives a region back, without a lock (the caller's thread gives back
    /// one a file); the ring goes with its last reference.
    void Release(uint64_t start, size_t pages) {
        for (size_t i = 0; i < pages; ++i) {
            given_[static_cast<size_t>((start + i) % pages_)].store(1, std::memory_order_release);
        }
        Drop();
    }

    /// A reference for a worker's use across a few items.
    void Hold() { references_.fetch_add(1, std::memory_order_relaxed); }

    /// Drops a reference: the search's own, a worker's or a region's.
    void Drop() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            RemoveRing(this);
            delete this;
        }
    }

    unsigned char* Writable(uint64_t start) const { return memory_.Writable() + Offset(start); }
    const unsigned char* Readable(uint64_t start) const {
        return memory_.Readable() + Offset(start);
    }

    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }
    /// Given up at a fork: no region is taken from it any more.
    void Retire() { retired_.store(true, std::memory_order_relaxed); }

private:
    ReadAheadRing()
        : memory_("diglist-read-ahead", kRingBytes),
          page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          pages_(kRingBytes / page_) {
        given_.reset(new (std::nothrow) std::atomic<unsigned char>[pages_]());
    }
    ~ReadAheadRing() = default;  // through Drop, with the last reference
    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    bool Ready() const { return memory_.Ok() && given_ != nullptr; }
    size_t Offset(uint64_t start) const { return static_cast<size_t>(start % pages_) * page_; }

    // Moves the tail over the pages given back (under the lock).
    void Advance() {
        while (tail_ < head_ &&
               given_[static_cast<size_t>(tail_ % pages_)].load(std::memory_order_acquire) != 0) {
            given_[static_cast<size_t>(tail_ % pages_)].store(0, std::memory_order_relaxed);
            ++tail_;
        }
    }

    std::mutex mutex_;
    DoubleMapping memory_;
    const size_t page_;
    const size_t pages_;
    // Per page: given back, not yet passed by the tail.
    std::unique_ptr<std::atomic<unsigned char>[]> given_;
    uint64_t head_ = 0;  // the allocators' (under the lock), as the tail
    uint64_t tail_ = 0;
    std::atomic<int> references_{1};  // the search's
    std::atomic<bool> retired_{false};
};

void ReleaseReadAheadBytes(ReadAheadRing* ring, uint64_t start, size_t pages) {
    ring->Release(start, pages);
}

// --- Live read-aheads ----------------------------------------------------------

namespace {

class Registry {
public:
    Registry() {
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        // Workers of a search never closed are joined before the process
        // ends, not cut off in the middle of a call.
        std::atexit(AtExit);
    }

    bool Add(ReadAhead* readAhead) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            live_.push_back(readAhead);
        } catch (const std::bad_alloc&) {
            return false;
        }
        count_.store(live_.size(), std::memory_order_release);
        return true;
    }
    void Remove(ReadAhead* readAhead) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(std::remove(live_.begin(), live_.end(), readAhead), live_.end());
        count_.store(live_.size(), std::memory_order_release);
    }

    OpenFile* TakeFile(const char* path) {
        if (count_.load(std::memory_order_acquire) == 0) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (ReadAhead* readAhead : live_) {
            if (OpenFile* file = readAhead->TakeFile(path)) {
                return file;
            }
        }
        return nullptr;
    }

    bool AddRing(ReadAheadRing* ring) {
        std::lock_guard<std::mutex> lock(ringsMutex_);
        try {
            rings_.push_back(ring);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    void RemoveRing(ReadAheadRing* ring) {
        std::lock_guard<std::mutex> lock(ringsMutex_);
        rings_.erase(std::remove(rings_.begin(), rings_.end(), ring), rings_.end());
    }

private:
    static void BeforeFork();
    static void AfterForkInParent() { AfterFork(false); }
    static void AfterForkInChild() { AfterFork(true); }
    static void AfterFork(bool child);
    static void AtExit();

    // Taken in this order: the registry, a search, the ring list, a ring.
    std::mutex mutex_;
    std::vector<ReadAhead*> live_;
    std::atomic<size_t> count_{0};
    std::mutex ringsMutex_;
    std::vector<ReadAheadRing*> rings_;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives static destructors
    return *registry;
}

void Registry::BeforeFork() {
    Registry& registry = TheRegistry();
    registry.mutex_.lock();
    for (ReadAhead* readAhead : registry.live_) {
        readAhead->LockForFork();
    }
    registry.ringsMutex_.lock();
    for (ReadAheadRing* ring : registry.rings_) {
        ring->LockForFork();
    }
}

// In the reverse order of BeforeFork's.
void Registry::AfterFork(bool child) {
    Registry& registry = TheRegistry();
    for (ReadAheadRing* ring : registry.rings_) {
        ring->UnlockAfterFork();
    }
    registry.ringsMutex_.unlock();
    for (ReadAhead* readAhead : registry.live_) {
        readAhead->UnlockAfterFork(child);
    }
    registry.mutex_.unlock();
}

void Registry::AtExit() {
    Registry& registry = TheRegistry();
    std::vector<ReadAhead*> live;
    {
        std::lock_guard<std::mutex> lock(registry.mutex_);
        live = registry.live_;
    }
    for (ReadAhead* readAhead : live) {
        readAhead->Stop();
    }
}

}  // namespace

bool AddRing(ReadAheadRing* ring) { return TheRegistry().AddRing(ring); }
void RemoveRing(ReadAheadRing* ring) { TheRegistry().RemoveRing(ring); }

OpenFile* TakeReadAheadFile(const char* path) { return TheRegistry().TakeFile(path); }

void SetReadAheadWorkersForTesting(int workers) {
    g_workersWanted.store(workers >= 0 ? workers : kBuiltWorkers, std::memory_order_release);
}

void SetReadAheadFaultForTesting(int (*hook)(ReadAheadStep, const char*)) {
    g_fault.store(hook, std::memory_order_release);
}

// --- Stat of one entry ----------------------------------------------------------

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

// --- One search's read-ahead -----------------------------------------------------

struct ReadAhead::Slot {
    enum State { kFree, kClaimed, kDone };
    std::atomic<int> state{kFree};
    EntryStat stat;
    // The bytes, when read: a region of `ring`, and whether a file took it.
    ReadAheadRing* ring = nullptr;
    uint64_t start = 0;
    size_t pages = 0;
    size_t size = 0;
};

ReadAhead::ReadAhead(int directoryFd, std::string prefix, const std::vector<char>& names,
                     const std::vector<uint64_t>& order)
    : directoryFd_(directoryFd),
      prefix_(std::move(prefix)),
      names_(names),
      order_(order),
      count_(order.size()) {
    const int wanted = g_workersWanted.load(std::memory_order_acquire);
    const int workers = wanted >= 0 ? wanted : DefaultWorkers();
    if (workers <= 0 || count_ < kStartFrom) {
        return;
    }
    threads_.reserve(static_cast<size_t>(workers));  // may throw, before anything is held
    slots_.reset(new (std::nothrow) Slot[kWindowFiles]);
    ReadAheadRing* ring = slots_ != nullptr ? ReadAheadRing::Make() : nullptr;
    if (ring == nullptr) {
        return;  // no room: the usual path for every entry
    }
    ring_.store(ring, std::memory_order_release);
    if (!TheRegistry().Add(this)) {
        return;  // no room: the usual path for every entry
    }
    registered_ = true;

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

ReadAhead::~ReadAhead() {
    if (registered_) {
        TheRegistry().Remove(this);
    }
    Stop();
    if (slots_ != nullptr) {
        for (size_t i = 0; i < kWindowFiles; ++i) {
            Slot& slot = slots_[i];
            if (slot.ring != nullptr) {
                slot.ring->Release(slot.start, slot.pages);
                slot.ring = nullptr;
            }
        }
    }
    if (ReadAheadRing* ring = ring_.load(std::memory_order_relaxed)) {
        ring->Drop();
    }
}

void ReadAhead::Stop() {
    std::vector<pthread_t> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
        threads.swap(threads_);
    }
    work_.notify_all();
    for (pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
}

void* ReadAhead::WorkerMain(void* self) {
    static_cast<ReadAhead*>(self)->Work();
    return nullptr;
}

// Claims take no lock: a worker moves claimNext_ on by a few items with one
// compare-exchange, within the window that the caller's current_ opens. The
// lock is only for sleeping, waking and the rare change of ring.
void ReadAhead::Work() {
    ReadAheadRing* ring = nullptr;
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) {
            break;
        }
        size_t first = claimNext_.load(std::memory_order_acquire);
        if (first >= count_) {
            break;
        }
        const int64_t limit = current_.load(std::memory_order_seq_cst) + kWindow;
        if (static_cast<int64_t>(first) >= limit) {
            // The window is full: sleep until half of it is free.
            const int64_t wakeAt = static_cast<int64_t>(first) - kWindow + kWakeRoom;
            std::unique_lock<std::mutex> lock(mutex_);
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            while (!stop_.load(std::memory_order_relaxed) &&
                   current_.load(std::memory_order_seq_cst) < wakeAt) {
                // The earliest wake point of all sleepers; the caller clears
                // it when it wakes them, and who sleeps on sets it again.
                if (wakeAt < wakeAt_.load(std::memory_order_relaxed)) {
                    wakeAt_.store(wakeAt, std::memory_order_seq_cst);
                }
                work_.wait(lock);
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        const size_t claimed = std::min({kClaimBatch, count_ - first,
                                         static_cast<size_t>(limit - static_cast<int64_t>(first))});
        if (!claimNext_.compare_exchange_weak(first, first + claimed, std::memory_order_acq_rel)) {
            continue;
        }
        if (ring != ring_.load(std::memory_order_acquire)) {
            // A fork gave the ring up (and the search holds the new one).
            std::lock_guard<std::mutex> lock(mutex_);
            if (ring != nullptr) {
                ring->Drop();
            }
            ring = ring_.load(std::memory_order_relaxed);
            if (ring != nullptr) {
                ring->Hold();
            }
        }
        for (size_t i = first; i < first + claimed; ++i) {
            Slot& slot = slots_[i % kWindowFiles];
            ReadItem(i, slot, ring);
            slot.state.store(Slot::kDone, std::memory_order_seq_cst);
            if (callerWaiting_.load(std::memory_order_seq_cst)) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }
    if (ring != nullptr) {
        ring->Drop();
    }
}

namespace {

int OpenAt(int directoryFd, const char* name) {
    return RetryOnEintr(
        [=] { return openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
}

// All `length` bytes from the start; false when the file ends sooner or a
// read fails (the caller's own read will meet it, or not, at its time).
bool ReadFull(int fd, unsigned char* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

void ReadAhead::ReadItem(size_t item, Slot& slot, ReadAheadRing* ring) {
    const char* name = NameAt(item);
    const unsigned char type = static_cast<unsigned char>(order_[item]);
    slot.ring = nullptr;
    if (!readFiles_.load(std::memory_order_relaxed)) {
        slot.stat = StatEntry(directoryFd_, name);
        return;
    }
    // A plain file is opened at once and its open's fstat describes it;
    // anything else is stat'ed first, and opened only if that shows a
    // plain file, so that nothing but plain files is ever opened ahead.
    int fd = -1;
    if (type == DT_REG) {
        const int injected = Fault(ReadAheadStep::kOpen, name);
        fd = injected == 0 ? OpenAt(directoryFd_, name) : -1;
        if (fd >= 0 && fstat(fd, &slot.stat.info) == 0) {
            slot.stat.outcome = EntryStat::kKnown;
        } else {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
            slot.stat = StatEntry(directoryFd_, name);
        }
    } else {
        slot.stat = StatEntry(directoryFd_, name);
        if (slot.stat.outcome == EntryStat::kKnown && S_ISREG(slot.stat.info.st_mode) &&
            slot.stat.info.st_size > 0 &&
            static_cast<uint64_t>(slot.stat.info.st_size) <= kViewCopyLimit &&
            Fault(ReadAheadStep::kOpen, name) == 0) {
            fd = OpenAt(directoryFd_, name);
        }
    }
    if (fd < 0) {
        return;
    }
    // The bytes are those of the file opened, as its own fstat sizes them.
    struct stat opened;
    const struct stat* info = &slot.stat.info;
    if (type != DT_REG) {
        if (fstat(fd, &opened) != 0) {
            close(fd);
            return;
        }
        info = &opened;
    }
    const bool small = S_ISREG(info->st_mode) && info->st_size > 0 &&
                       static_cast<uint64_t>(info->st_size) <= kViewCopyLimit;
    uint64_t start;
    size_t pages;
    if (small && ring != nullptr &&
        ring->Allocate(static_cast<size_t>(info->st_size), &start, &pages)) {
        const size_t size = static_cast<size_t>(info->st_size);
        unsigned char* into = ring->Writable(start);
        const int injected = Fault(ReadAheadStep::kRead, name);
        if (injected == 0 && ReadFull(fd, into, size)) {
            // As in a mapping, the rest of the last page reads as zeros.
            std::memset(into + size, 0, pages * ring->Page() - size);
            slot.ring = ring;
            slot.start = start;
            slot.pages = pages;
            slot.size = size;
        } else {
            ring->Release(start, pages);
        }
    }
    close(fd);
}

void ReadAhead::ReleaseCurrent() {
    const int64_t current = current_.load(std::memory_order_relaxed);
    if (current < 0) {
        return;
    }
    Slot& slot = slots_[static_cast<size_t>(current) % kWindowFiles];
    if (slot.ring != nullptr) {
        slot.ring->Release(slot.start, slot.pages);
        slot.ring = nullptr;
    }
    slot.state.store(Slot::kFree, std::memory_order_relaxed);
}

EntryStat ReadAhead::Take(size_t item) {
    if (!registered_) {
        return StatEntry(directoryFd_, NameAt(item));
    }
    std::lock_guard<std::mutex> caller(callerMutex_);
    Slot& slot = slots_[item % kWindowFiles];
    // The slot left is free for the item a window further on, which the
    // new current_ lets be claimed.
    ReleaseCurrent();
    current_.store(static_cast<int64_t>(item), std::memory_order_seq_cst);
    currentAsked_ = false;
    if (++judged_ == kJudgeEvery) {
        readFiles_.store(asked_ * 4 >= judged_, std::memory_order_relaxed);
        judged_ = 0;
        asked_ = 0;
    }
    bool own = false;
    size_t next = claimNext_.load(std::memory_order_acquire);
    while (item >= next) {
        // No worker has got here: the caller does it itself, as ever.
        if (claimNext_.compare_exchange_weak(next, item + 1, std::memory_order_acq_rel)) {
            own = true;
        }
    }
    for (int spin = 0; !own && spin < kSpinsBeforeSleep &&
                       slot.state.load(std::memory_order_acquire) != Slot::kDone;
         ++spin) {
        CpuRelax();
    }
    if (!own && slot.state.load(std::memory_order_seq_cst) != Slot::kDone) {
        callerWaiting_.store(true, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock,
                   [&slot] { return slot.state.load(std::memory_order_seq_cst) == Slot::kDone; });
        callerWaiting_.store(false, std::memory_order_relaxed);
    }
    if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
        static_cast<int64_t>(item) >= wakeAt_.load(std::memory_order_seq_cst)) {
        // Once: until a worker sleeps again, there is no one else to wake.
        std::lock_guard<std::mutex> lock(mutex_);
        wakeAt_.store(INT64_MAX, std::memory_order_relaxed);
        work_.notify_all();
    }
    if (own) {
        slot.ring = nullptr;
        slot.stat = StatEntry(directoryFd_, NameAt(item));
    }
    return slot.stat;
}

OpenFile* ReadAhead::TakeFile(const char* path) {
    std::lock_guard<std::mutex> caller(callerMutex_);
    const int64_t current = current_.load(std::memory_order_relaxed);
    if (current < 0) {
        return nullptr;
    }
    if (std::strncmp(path, prefix_.data(), prefix_.size()) != 0 ||
        std::strcmp(path + prefix_.size(), NameAt(static_cast<size_t>(current))) != 0) {
        return nullptr;
    }
    if (!currentAsked_) {
        currentAsked_ = true;
        ++asked_;
    }
    Slot& slot = slots_[static_cast<size_t>(current) % kWindowFiles];
    if (slot.ring == nullptr) {
        return nullptr;
    }
    OpenFile* file = new (std::nothrow)
        OpenFile(slot.size, slot.ring, slot.start, slot.pages, slot.ring->Readable(slot.start));
    if (file != nullptr) {
        slot.ring = nullptr;  // the file's now
    }
    return file;
}

void ReadAhead::LockForFork() {
    callerMutex_.lock();
    mutex_.lock();
}

void ReadAhead::UnlockAfterFork(bool child) {
    // Both sides give the ring up: new regions come from a new one, so that
    // no side writes into pages that the other may still be viewing.
    ReadAheadRing* old = ring_.load(std::memory_order_relaxed);
    if (old != nullptr) {
        old->Retire();
    }
    if (child) {
        // The workers are the parent's. Here the caller does every item from
        // the next one on itself, and nothing read ahead is handed over: a
        // worker of the parent may still be writing it.
        threads_.clear();
        stop_.store(true, std::memory_order_relaxed);
        // The condition variables still count the parent's sleeping workers
        // as waiters, and glibc's destroy waits for every waiter to leave:
        // here none ever will. Fresh ones take their place (no destructor
        // runs on the old state, which holds no resource).
        new (&work_) std::condition_variable;
        new (&done_) std::condition_variable;
        for (size_t i = 0; i < kWindowFiles; ++i) {
            Slot& slot = slots_[i];
            if (slot.ring != nullptr) {
                slot.ring->Release(slot.start, slot.pages);
                slot.ring = nullptr;
            }
        }
        claimNext_.store(static_cast<size_t>(current_.load(std::memory_order_relaxed) + 1),
                         std::memory_order_relaxed);
        ring_.store(nullptr, std::memory_order_relaxed);
    } else {
        // None to be had: nothing more is read ahead.
        ring_.store(ReadAheadRing::Make(), std::memory_order_release);
    }
    if (old != nullptr) {
        old->Drop();
    }
    mutex_.unlock();
    callerMutex_.unlock();
}

}  // namespace platform
