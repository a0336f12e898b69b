// The read-ahead of a search's small files (see ReadAhead.h).
//
// Bounds: at most kWindowFiles entries past the caller's current one are
// claimed, and their bytes go into one ring of kRingBytes per search; a file
// that finds no room there is simply not read ahead. Workers sleep when the
// window is full and are woken when a quarter of it is free again, so the
// caller's thread makes no system call for them item by item. They start
// with a search and are joined when it ends, at FindClose, and at exit.
#include "ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "OpenFile.h"
#include "ViewCopyLimits.h"

namespace platform {

namespace {

constexpr size_t kRingBytes = 8u << 20;
constexpr size_t kWindowFiles = 256;
// Below this many entries the threads would cost more than they save.
constexpr size_t kStartFrom = 32;
// Items a worker claims at once, so the lock is taken once for several.
constexpr size_t kClaimBatch = 4;
// Workers' stacks: they make system calls and little else.
constexpr size_t kWorkerStack = 256 * 1024;

std::atomic<int> g_workersWanted{-1};
std::atomic<int (*)(ReadAheadStep, const char*)> g_fault{nullptr};

int Fault(ReadAheadStep step, const char* name) {
    int (*hook)(ReadAheadStep, const char*) = g_fault.load(std::memory_order_acquire);
    return hook != nullptr ? hook(step, name) : 0;
}

// Measured on 15 cores (bench/bench_tool.py): see the README's table.
int DefaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1) {
        return 0;  // nothing to overlap with
    }
    return static_cast<int>(std::min(cores - 1, 8u));
}

}  // namespace

// Every ring that exists, so that a fork finds none locked (a worker may
// still hold one that an earlier fork gave up).
void AddRing(ReadAheadRing* ring);
void RemoveRing(ReadAheadRing* ring);

// --- The ring of read bytes --------------------------------------------------
//
// A memfd mapped twice: the workers write through one mapping, the views
// read through the other, read-only one (as the copy pool does). Regions
// are whole pages taken at the head; they are given back in any order and
// the tail moves over what is given back. The ring lives while its search
// holds it or any region is out; at a fork it is given up on both sides
// (new regions come from a new ring), so that no side writes into pages
// the other still views.
class ReadAheadRing {
public:
    static ReadAheadRing* Make() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int fd = memfd_create("diglist-read-ahead", MFD_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        void* writable = MAP_FAILED;
        void* readable = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(kRingBytes)) == 0) {
            writable = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            readable = mmap(nullptr, kRingBytes, PROT_READ, MAP_SHARED, fd, 0);
        }
        close(fd);
        ReadAheadRing* ring = nullptr;
        if (writable != MAP_FAILED && readable != MAP_FAILED) {
            ring = new (std::nothrow) ReadAheadRing(static_cast<unsigned char*>(writable),
                                                    static_cast<unsigned char*>(readable), page);
            if (ring != nullptr && !ring->Ready()) {
                delete ring;
                ring = nullptr;
            }
            if (ring != nullptr) {
                AddRing(ring);
            }
        }
        if (ring == nullptr) {
            if (writable != MAP_FAILED) {
                munmap(writable, kRingBytes);
            }
            if (readable != MAP_FAILED) {
                munmap(readable, kRingBytes);
            }
        }
        return ring;
    }

    size_t Page() const { return page_; }

    /// A region for `bytes` bytes: false when there is no room.
    bool Allocate(size_t bytes, uint64_t* start, size_t* pages) {
        const size_t wanted = (bytes + page_ - 1) / page_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (retired_) {
            return false;
        }
        const size_t at = static_cast<size_t>(head_ % pages_);
        const size_t skip = at + wanted > pages_ ? pages_ - at : 0;  // regions never wrap
        if (head_ - tail_ + skip + wanted > pages_) {
            return false;
        }
        for (size_t i = 0; i < skip; ++i) {
            given_[at + i] = 1;
        }
        head_ += skip;
        *start = head_;
        *pages = wanted;
        head_ += wanted;
        ++references_;
        Advance();
        return true;
    }

    /// Gives a region back; the ring goes with its last reference.
    void Release(uint64_t start, size_t pages) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < pages; ++i) {
                given_[static_cast<size_t>((start + i) % pages_)] = 1;
            }
            Advance();
        }
        Drop();
    }

    /// A reference for a worker's use across a few items.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++references_;
    }

    /// Drops a reference: the search's own, or a worker's.
    void Drop() {
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --references_ == 0;
        }
        if (last) {
            RemoveRing(this);
            delete this;
        }
    }

    unsigned char* Writable(uint64_t start) const { return writable_ + Offset(start); }
    const unsigned char* Readable(uint64_t start) const { return readable_ + Offset(start); }

    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }
    /// Given up at a fork: no region is taken from it any more.
    void Retire() {
        std::lock_guard<std::mutex> lock(mutex_);
        retired_ = true;
    }

private:
    ReadAheadRing(unsigned char* writable, unsigned char* readable, size_t page)
        : writable_(writable), readable_(readable), page_(page), pages_(kRingBytes / page) {
        given_.reset(new (std::nothrow) unsigned char[pages_]());
    }
    ~ReadAheadRing() {
        munmap(writable_, kRingBytes);
        munmap(readable_, kRingBytes);
    }
    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    bool Ready() const { return given_ != nullptr; }
    size_t Offset(uint64_t start) const { return static_cast<size_t>(start % pages_) * page_; }

    void Advance() {
        while (tail_ < head_ && given_[static_cast<size_t>(tail_ % pages_)] != 0) {
            given_[static_cast<size_t>(tail_ % pages_)] = 0;
            ++tail_;
        }
    }

    std::mutex mutex_;
    unsigned char* const writable_;
    unsigned char* const readable_;
    const size_t page_;
    const size_t pages_;
    std::unique_ptr<unsigned char[]> given_;  // per page: given back, not yet passed by the tail
    uint64_t head_ = 0;
    uint64_t tail_ = 0;
    int references_ = 1;  // the search's
    bool retired_ = false;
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

    void Add(ReadAhead* readAhead) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.push_back(readAhead);
        count_.store(live_.size(), std::memory_order_release);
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

    void AddRing(ReadAheadRing* ring) {
        std::lock_guard<std::mutex> lock(ringsMutex_);
        rings_.push_back(ring);
    }
    void RemoveRing(ReadAheadRing* ring) {
        std::lock_guard<std::mutex> lock(ringsMutex_);
        rings_.erase(std::remove(rings_.begin(), rings_.end(), ring), rings_.end());
    }

private:
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    static void AtExit();
    void UnlockRings();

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

void Registry::UnlockRings() {
    for (ReadAheadRing* ring : rings_) {
        ring->UnlockAfterFork();
    }
    ringsMutex_.unlock();
}

void Registry::AfterForkInParent() {
    Registry& registry = TheRegistry();
    registry.UnlockRings();
    for (ReadAhead* readAhead : registry.live_) {
        readAhead->UnlockAfterFork(false);
    }
    registry.mutex_.unlock();
}

void Registry::AfterForkInChild() {
    Registry& registry = TheRegistry();
    registry.UnlockRings();
    for (ReadAhead* readAhead : registry.live_) {
        readAhead->UnlockAfterFork(true);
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

void AddRing(ReadAheadRing* ring) { TheRegistry().AddRing(ring); }
void RemoveRing(ReadAheadRing* ring) { TheRegistry().RemoveRing(ring); }

OpenFile* TakeReadAheadFile(const char* path) { return TheRegistry().TakeFile(path); }

void SetReadAheadWorkersForTesting(int workers) {
    g_workersWanted.store(workers, std::memory_order_release);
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
    slots_.reset(new (std::nothrow) Slot[kWindowFiles]);
    ring_ = ReadAheadRing::Make();
    if (slots_ == nullptr || ring_ == nullptr) {
        return;  // no room: the usual path for every entry
    }
    threads_.reserve(static_cast<size_t>(workers));
    TheRegistry().Add(this);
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
    if (ring_ != nullptr) {
        ring_->Drop();
    }
}

void ReadAhead::Stop() {
    std::vector<pthread_t> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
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

void ReadAhead::Work() {
    for (;;) {
        size_t first;
        size_t claimed;
        ReadAheadRing* ring;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stop_ || claimNext_ >= count_) {
                    return;
                }
                const int64_t limit = current_ + static_cast<int64_t>(kWindowFiles);
                if (static_cast<int64_t>(claimNext_) < limit) {
                    first = claimNext_;
                    claimed = std::min({kClaimBatch, count_ - first,
                                        static_cast<size_t>(limit - static_cast<int64_t>(first))});
                    break;
                }
                // The window is full: sleep until a quarter of it is free.
                wakeAt_ = static_cast<int64_t>(claimNext_) - static_cast<int64_t>(kWindowFiles) +
                          static_cast<int64_t>(kWindowFiles / 4);
                ++sleepers_;
                work_.wait(lock);
                --sleepers_;
            }
            claimNext_ = first + claimed;
            for (size_t i = first; i < first + claimed; ++i) {
                slots_[i % kWindowFiles].state.store(Slot::kClaimed, std::memory_order_relaxed);
            }
            ring = ring_;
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
        if (ring != nullptr) {
            ring->Drop();
        }
    }
}

namespace {

int OpenAt(int directoryFd, const char* name) {
    int fd;
    do {
        fd = openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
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
    if (small && ring != nullptr && ring->Allocate(static_cast<size_t>(info->st_size), &start, &pages)) {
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

void ReadAhead::ReleaseCurrentLocked() {
    if (current_ < 0) {
        return;
    }
    Slot& slot = slots_[static_cast<size_t>(current_) % kWindowFiles];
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
    Slot& slot = slots_[item % kWindowFiles];
    bool own = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ReleaseCurrentLocked();
        current_ = static_cast<int64_t>(item);
        if (item >= claimNext_) {
            // No worker has got here: the caller does it itself, as ever.
            claimNext_ = item + 1;
            own = true;
            slot.state.store(Slot::kDone, std::memory_order_relaxed);
        } else if (slot.state.load(std::memory_order_seq_cst) != Slot::kDone) {
            callerWaiting_.store(true, std::memory_order_seq_cst);
            done_.wait(lock, [&slot] {
                return slot.state.load(std::memory_order_seq_cst) == Slot::kDone;
            });
            callerWaiting_.store(false, std::memory_order_relaxed);
        }
        if (sleepers_ > 0 && current_ >= wakeAt_) {
            work_.notify_all();
        }
    }
    if (own) {
        slot.ring = nullptr;
        slot.stat = StatEntry(directoryFd_, NameAt(item));
    }
    return slot.stat;
}

OpenFile* ReadAhead::TakeFile(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ < 0) {
        return nullptr;
    }
    Slot& slot = slots_[static_cast<size_t>(current_) % kWindowFiles];
    if (slot.ring == nullptr || std::strncmp(path, prefix_.data(), prefix_.size()) != 0 ||
        std::strcmp(path + prefix_.size(), NameAt(static_cast<size_t>(current_))) != 0) {
        return nullptr;
    }
    OpenFile* file = new (std::nothrow)
        OpenFile(slot.size, slot.ring, slot.start, slot.pages, slot.ring->Readable(slot.start));
    if (file != nullptr) {
        slot.ring = nullptr;  // the file's now
    }
    return file;
}

void ReadAhead::LockForFork() { mutex_.lock(); }

void ReadAhead::UnlockAfterFork(bool child) {
    // Both sides give the ring up: new regions come from a new one, so that
    // no side writes into pages that the other may still be viewing.
    ReadAheadRing* old = ring_;
    ring_ = nullptr;
    if (old != nullptr) {
        old->Retire();
    }
    if (child) {
        // The workers are the parent's. Here the caller does every item from
        // the next one on itself, and nothing read ahead is handed over: a
        // worker of the parent may still be writing it.
        threads_.clear();
        stop_ = true;
        for (size_t i = 0; i < kWindowFiles; ++i) {
            Slot& slot = slots_[i];
            if (slot.ring != nullptr) {
                slot.ring->Release(slot.start, slot.pages);
                slot.ring = nullptr;
            }
        }
        claimNext_ = static_cast<size_t>(current_ + 1);
    } else {
        ring_ = ReadAheadRing::Make();  // none: nothing more is read ahead
    }
    if (old != nullptr) {
        old->Drop();
    }
    mutex_.unlock();
}

}  // namespace platform
