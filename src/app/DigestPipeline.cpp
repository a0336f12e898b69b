#include "DigestPipeline.h"

#include <atomic>
#include <new>
#include <system_error>
#include <utility>

#include "Driver.h"
#include "FileRecord.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "ProgressLine.h"
#include "ReportLastError.h"
#include "Sha1.h"

namespace {

// The views in flight stay under this many bytes of address space, so a
// 32-bit process (2 GiB in all) keeps room for its records and its heap.
// Past it the caller waits until work is taken; a file alone always goes.
const uint64_t kBudget32 = uint64_t{512} << 20;
const uint64_t kBudget64 = uint64_t{8} << 30;

// A worker claims a run of small files at once, and is woken for no less:
// the lock and a wake-up are paid once a run, not once a file. A large file
// is claimed alone, so that several of them spread over the workers.
const uint64_t kClaimRun = 32;
const uint64_t kClaimRunBytes = 256 * 1024;

// The window: enough work in flight to keep every worker busy while the
// caller takes a run of finished files, and no more. A caller that finds it
// full sleeps until a quarter of it is done, so it wakes once a run.
const size_t kSlotsPerWorker = 32;
const size_t kMinSlots = 64;
const size_t kMaxSlots = 1024;

std::atomic<int> g_threadStartsLeft{-1};
std::atomic<int> g_threadStartsRefused{0};
std::atomic<DigestPipeline::Watch> g_watch{nullptr};

/// Takes one start from the test limit: false when the limit is used up.
bool MayStartThread() {
    int left = g_threadStartsLeft.load();
    while (left != 0) {
        if (left < 0 || g_threadStartsLeft.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    ++g_threadStartsRefused;
    return false;
}

/// Whether a file's view may have failed only for want of room beside the
/// others in flight: memory, address space or descriptors.
bool MayFitAlone(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_TOO_MANY_OPEN_FILES;
}

/// The address space a file holds while it is digested, counted against the
/// budget of views in flight.
uint64_t ViewBytesOf(const FileRecord* record, bool known) {
    return record != nullptr && !known
               ? MappedFile::ViewBytes(JoinHalves(record->sizeHigh, record->size))
               : 0;
}

}  // namespace

void DigestPipeline::LimitThreadStartsForTesting(int starts) {
    g_threadStartsLeft = starts;
    g_threadStartsRefused = 0;
}

int DigestPipeline::ThreadStartsRefusedForTesting() { return g_threadStartsRefused; }

void DigestPipeline::WatchForTesting(Watch watch) { g_watch = watch; }

uint64_t DigestPipeline::DefaultBudget() { return sizeof(void*) < 8 ? kBudget32 : kBudget64; }

DigestPipeline::DigestPipeline(int threads, MappedFile* view, Sha1* engine, uint64_t budget)
    : callerView_(view), callerEngine_(engine), budget_(budget) {
    const int workers = threads > kMaxWorkers ? kMaxWorkers : threads;
    if (workers <= 1) {
        return;
    }
    size_t slots = kSlotsPerWorker * static_cast<size_t>(workers);
    slots = slots < kMinSlots ? kMinSlots : slots > kMaxSlots ? kMaxSlots : slots;
    slots_.reset(new (std::nothrow) Slot[slots]);
    if (slots_ == nullptr) {
        return;
    }
    try {
        // Reserved whole, so a worker's place never moves while it runs.
        workers_.reserve(static_cast<size_t>(workers));
    } catch (const std::bad_alloc&) {
        return;
    }
    window_ = slots_.get();
    windowSize_ = slots;
    takeRun_ = slots / 4;
    wanted_ = workers;
    // One now; the others as the work outgrows those there (see Submit).
    if (!StartWorker()) {
        // None at all: the work runs on the caller's thread.
        window_ = &single_;
        windowSize_ = 1;
        takeRun_ = 1;
        slots_.reset();
    }
}

bool DigestPipeline::StartWorker() {
    if (cannotGrow_ || Workers() == wanted_) {
        return false;
    }
    std::unique_ptr<MappedFile> view(new (std::nothrow) MappedFile);
    std::unique_ptr<Sha1> engine(view != nullptr ? new (std::nothrow) Sha1 : nullptr);
    if (engine == nullptr || !MayStartThread()) {
        cannotGrow_ = true;
        return false;
    }
    // Within the reserved room: no worker's place moves.
    workers_.emplace_back();
    Worker& worker = workers_.back();
    worker.view = std::move(view);
    worker.engine = std::move(engine);
    try {
        worker.thread = std::thread(&DigestPipeline::Run, this, &worker);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!worker.thread.joinable()) {
        workers_.pop_back();
        cannotGrow_ = true;
        return false;
    }
    ++started_;
    return true;
}

DigestPipeline::~DigestPipeline() {
    Finish();
    Stop();
    // Each worker's engine and view go with it, its thread joined.
    workers_.clear();
}

void DigestPipeline::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

bool DigestPipeline::WakeOne() {
    {
        // Taken so that a worker that has counted itself idle is waiting by
        // now, and hears the wake; one that has not will see the work when
        // it takes the lock after this.
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.load() <= wakes_.load()) {
            return false;  // every idle worker has a wake on its way
        }
        ++wakes_;
    }
    queued_.notify_one();
    return true;
}

void DigestPipeline::Submit(std::unique_ptr<FileRecord> record, const platform::FoundName& found,
                            DWORD nameError, bool known) {
    const uint64_t bytes = ViewBytesOf(record.get(), known);
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    while (head_ != tail) {
        if (tail - head_ == windowSize_) {
            TakeFinished(takeRun_);
        } else if (reserved_ + bytes > budget_) {
            TakeFinished(1);
        } else {
            break;
        }
    }
    Slot& slot = SlotOf(tail);
    slot.record = std::move(record);
    slot.found = found;
    slot.nameError = nameError;
    slot.known = known;
    slot.bytes = bytes;
    slot.digested = false;
    slot.retryAlone = false;
    slot.messages.Clear();
    reserved_ += bytes;
    if (workers_.empty()) {
        Work(*callerView_, *callerEngine_, slot, true);
        slot.done.store(true, std::memory_order_relaxed);
        tail_.store(tail + 1, std::memory_order_relaxed);
        TakeFinished(0);
        return;
    }
    // No fence: the count of idle workers read below may be a moment old,
    // which costs at most a wake-up one file later. A caller that waits for
    // work wakes a worker for it under the lock (WaitForDone), so no work is
    // left unclaimed by a stale count.
    tail_.store(++tail, std::memory_order_release);
    // What is done at the front is taken now, so that the window seldom
    // fills and the caller seldom sleeps.
    if (SlotOf(head_).done.load(std::memory_order_acquire)) {
        TakeFinished(0);
    }
    // A worker is woken only for more runs of files waiting (a large file is
    // a run) than the workers awake, and those a wake is on its way to, will
    // claim; fewer wait for them, or for the caller's next wait. With no
    // idle worker left to wake, that much work asks for one more.
    const uint64_t waiting = tail - claim_.load(std::memory_order_relaxed);
    const uint64_t runs = bytes >= kClaimRunBytes ? waiting : waiting / kClaimRun;
    const int idle = idle_.load(std::memory_order_relaxed);
    const int wakes = wakes_.load(std::memory_order_relaxed);
    if (runs > static_cast<uint64_t>(Workers() - idle + wakes)) {
        if (idle <= wakes || !WakeOne()) {
            StartWorker();
        }
    }
}

void DigestPipeline::Finish() {
    while (TakeFinished(takeRun_)) {
    }
}

void DigestPipeline::Run(Worker* worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stopping_ && (paused_ || claim_.load() == tail_.load())) {
            // Counted idle first, then the tail read again: a caller that
            // hands work in after that read sees the count and wakes this
            // worker, under the lock, so not before it waits.
            idle_.fetch_add(1);
            if (!stopping_ && (paused_ || claim_.load() == tail_.load())) {
                queued_.wait(lock);
                if (wakes_.load() > 0) {
                    --wakes_;
                }
            }
            idle_.fetch_sub(1);
        }
        const uint64_t first = claim_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load();
        if (first == tail) {
            return;  // stopping, and every file handed in has been taken
        }
        uint64_t end = first;
        uint64_t bytes = 0;
        while (end < tail && end - first < kClaimRun &&
               (end == first || bytes + SlotOf(end).bytes <= kClaimRunBytes)) {
            bytes += SlotOf(end).bytes;
            ++end;
        }
        claim_.store(end);
        ++running_;
        // More runs still wait than the other workers awake, and those a
        // wake is on its way to, will claim: the next idle worker is woken
        // here, not by the caller.
        const int idle = idle_.load();
        const int wakes = wakes_.load();
        const bool wakeNext =
            (tail - end) / kClaimRun > static_cast<uint64_t>(started_.load() - idle - 1 + wakes) &&
            idle > wakes;
        if (wakeNext) {
            ++wakes_;
        }
        lock.unlock();
        if (wakeNext) {
            queued_.notify_one();
        }
        for (uint64_t seq = first; seq < end; ++seq) {
            Slot& slot = SlotOf(seq);
            Work(*worker->view, *worker->engine, slot, false);
            // Taken at the front as soon as it is done; only a caller asleep
            // on it waits for the run's end.
            slot.done.store(true, std::memory_order_release);
        }
        lock.lock();
        // The awaited slot is read under the lock the caller names it and
        // reads the flags under, after every flag of the run is set: either
        // the caller has seen its flag, or it waits and hears the wake. One
        // lock a run, the one taken here anyway. (Two atomics alone, a flag
        // and the name, were seen to miss each other under an emulator.)
        const uint64_t awaited = awaited_.load();
        if (awaited >= first && awaited < end) {
            finished_.notify_one();
        }
        --running_;
        if (paused_ && running_ == 0) {
            finished_.notify_one();
        }
    }
}

void DigestPipeline::Work(MappedFile& view, Sha1& engine, Slot& slot, bool alone) {
    const Watch watch = g_watch.load(std::memory_order_relaxed);
    if (watch != nullptr) {
        watch(kWorkBegins, slot.record.get());
    }
    HoldReportsIn(&slot.messages);
    slot.digested =
        DigestFile(view, engine, slot.found, slot.nameError, slot.known, slot.record.get());
    if (!slot.digested && slot.record != nullptr && !alone && MayFitAlone(GetLastError())) {
        // Its room is given back before it is tried again alone, and only
        // that try's messages are printed; the name's stays first.
        slot.retryAlone = true;
        view.Close();
        slot.messages.Clear();
        ReportNameError(slot.nameError);
    }
    HoldReportsIn(nullptr);
    if (!slot.retryAlone) {
        CountDone(slot);
    }
    if (watch != nullptr) {
        watch(kWorkEnds, slot.record.get());
    }
}

void DigestPipeline::CountDone(const Slot& slot) {
    // Bytes not digested are settled all the same: the share done and the
    // time left are of every file found.
    const FileRecord* record = slot.record.get();
    ProgressLine::CountDone(record != nullptr && (slot.known || !slot.digested)
                                ? JoinHalves(record->sizeHigh, record->size)
                                : 0);
}

void DigestPipeline::WaitForDone(uint64_t end) {
    for (;;) {
        // The last of them not done is waited for: the work is claimed in
        // order, so those before it are mostly done by then, and one wake
        // covers the run.
        uint64_t seq = end;
        while (seq > head_ && SlotOf(seq - 1).done.load(std::memory_order_acquire)) {
            --seq;
        }
        if (seq == head_) {
            return;
        }
        --seq;
        if (claim_.load() < tail_.load(std::memory_order_relaxed)) {
            // Work waits for a worker: before the caller sleeps, every idle
            // one is woken, whatever wakes are counted on their way (the
            // count only spares wake-ups while files are handed in), or one
            // more is started. A worker that counts itself idle after this
            // reads the tail again and claims the work itself.
            if (idle_.load() > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                queued_.notify_all();
            } else {
                StartWorker();
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Named before the flag is read again: a worker that finishes it
        // after that read sees the name, and wakes the caller.
        awaited_.store(seq);
        Slot& slot = SlotOf(seq);
        while (!slot.done.load()) {
            const Watch watch = g_watch.load(std::memory_order_relaxed);
            if (watch != nullptr) {
                watch(kCallerSleeps, nullptr);
            }
            finished_.wait(lock);
        }
        awaited_.store(kNoSlot);
    }
}

bool DigestPipeline::TakeFinished(uint64_t run) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_ == tail) {
        return false;
    }
    if (run > 0 && !SlotOf(head_).done.load(std::memory_order_acquire)) {
        WaitForDone(head_ + (tail - head_ < run ? tail - head_ : run));
    }
    bool took = false;
    // Printing and adding run unlocked: the workers never touch done work.
    while (head_ != tail && SlotOf(head_).done.load(std::memory_order_acquire)) {
        Slot& slot = SlotOf(head_);
        Take(slot);
        reserved_ -= slot.bytes;
        slot.done.store(false, std::memory_order_relaxed);
        ++head_;
        took = true;
    }
    return took;
}

// The caller's half of the step, in the search's order: the messages the
// work raised (the name's first), then the record.
void DigestPipeline::Take(Slot& slot) {
    slot.messages.Print();
    if (slot.retryAlone) {
        DigestAlone(slot);
    }
    if (slot.digested) {
        AddDigested(std::move(slot.record), slot.nameError);
    }
    slot.record.reset();
}

// With no other file in flight, as a one-thread run would digest it; its
// messages print as they come, since every file before it has been taken.
void DigestPipeline::DigestAlone(Slot& slot) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        finished_.wait(lock, [this] { return running_ == 0; });
    }
    // Done work behind it may be waiting to be taken; it holds no view.
    slot.digested = DigestRecord(*callerView_, *callerEngine_, slot.found, slot.record.get());
    CountDone(slot);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    queued_.notify_all();
}
