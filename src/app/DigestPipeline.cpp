#include "DigestPipeline.h"

#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "Driver.h"
#include "FileRecord.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "ReportLastError.h"
#include "Sha1.h"

namespace {

// The views in flight stay under this many bytes of address space, so a
// 32-bit process (2 GiB in all) keeps room for its records and its heap.
// Past it the caller waits until work is taken; a file alone always goes.
const uint64_t kBudget32 = uint64_t{512} << 20;
const uint64_t kBudget64 = uint64_t{8} << 30;

// A worker claims a run of small files at once, so the lock is taken about
// once a file rather than twice; a large file is claimed alone, so that
// several of them spread over the workers.
const int kClaimRun = 32;
const uint64_t kClaimRunBytes = 256 * 1024;

// The window: enough work in flight to keep every worker busy while the
// caller takes a run of finished files, and no more.
const size_t kSlotsPerWorker = 32;
const size_t kMinSlots = 64;
const size_t kMaxSlots = 1024;

std::atomic<int> g_threadStartsLeft{-1};

/// Takes one start from the test limit: false when the limit is used up.
bool MayStartThread() {
    int left = g_threadStartsLeft.load();
    while (left != 0) {
        if (left < 0 || g_threadStartsLeft.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

/// Whether a file's view may have failed only for want of room beside the
/// others in flight: memory, address space or descriptors.
bool MayFitAlone(DWORD error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_TOO_MANY_OPEN_FILES;
}

}  // namespace

void DigestPipeline::LimitThreadStartsForTesting(int starts) { g_threadStartsLeft = starts; }

DigestPipeline::DigestPipeline(int workers, MappedFile* retryView, Sha1* retryEngine)
    : retryView_(retryView),
      retryEngine_(retryEngine),
      budget_(sizeof(void*) < 8 ? kBudget32 : kBudget64) {
    if (workers > kMaxWorkers) {
        workers = kMaxWorkers;
    }
    if (workers <= 0) {
        return;
    }
    size_t slots = kSlotsPerWorker * static_cast<size_t>(workers);
    slots = slots < kMinSlots ? kMinSlots : slots > kMaxSlots ? kMaxSlots : slots;
    window_.reset(new (std::nothrow) Slot[slots]);
    if (window_ == nullptr) {
        return;
    }
    windowSize_ = slots;
    try {
        // Reserved whole, so a worker's place never moves while it runs.
        workers_.reserve(static_cast<size_t>(workers));
    } catch (const std::bad_alloc&) {
        return;
    }
    wanted_ = workers;
    // One now; the others as the work outgrows those there (see Submit).
    StartWorker();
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

void DigestPipeline::WakeIdle() {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = idle_ > 0 && claim_ < tail_;
    }
    if (wake) {
        queued_.notify_all();
    }
}

void DigestPipeline::Submit(std::unique_ptr<FileRecord> record, const platform::FoundName& found,
                            DWORD nameError, bool known) {
    const uint64_t bytes =
        record != nullptr && !known ? JoinHalves(record->sizeHigh, record->size) : 0;
    while (head_ != tail_ && (tail_ - head_ == windowSize_ || reserved_ + bytes > budget_)) {
        TakeFinished(true);
    }
    Slot& slot = SlotOf(tail_);
    slot.record = std::move(record);
    slot.found = found;
    slot.nameError = nameError;
    slot.known = known;
    slot.bytes = bytes;
    slot.digested = false;
    slot.retryAlone = false;
    slot.messages.Clear();
    reserved_ += bytes;
    bool wake;
    bool grow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tail_;
        // An idle worker is woken for a run's worth of files, or for one
        // large one; fewer wait for more, or for the caller's next wait.
        // With none idle, that much work waiting asks for one more worker.
        const bool enough = tail_ - claim_ >= kClaimRun || bytes >= kClaimRunBytes;
        wake = idle_ > 0 && enough;
        grow = idle_ == 0 && enough;
    }
    if (wake) {
        queued_.notify_one();
    } else if (grow) {
        StartWorker();
    }
}

void DigestPipeline::Finish() {
    while (TakeFinished(true)) {
    }
}

void DigestPipeline::Run(Worker* worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stopping_ && (paused_ || claim_ == tail_)) {
            ++idle_;
            queued_.wait(lock);
            --idle_;
        }
        if (paused_ || claim_ == tail_) {
            return;  // stopping, and every file handed in has been taken
        }
        const uint64_t first = claim_;
        uint64_t bytes = 0;
        while (claim_ < tail_ && claim_ - first < kClaimRun &&
               (claim_ == first || bytes + SlotOf(claim_).bytes <= kClaimRunBytes)) {
            bytes += SlotOf(claim_).bytes;
            ++claim_;
        }
        const uint64_t end = claim_;
        ++running_;
        lock.unlock();
        for (uint64_t seq = first; seq < end; ++seq) {
            Slot& slot = SlotOf(seq);
            Work(worker, slot);
            // Seen by the caller's check of the front without the lock; a
            // caller that sleeps on it said so first (callerWaits_).
            slot.done.store(true);
            if (callerWaits_.load()) {
                std::lock_guard<std::mutex> wakeLock(mutex_);
                finished_.notify_one();
            }
        }
        lock.lock();
        --running_;
        if (paused_ && running_ == 0) {
            finished_.notify_one();
        }
    }
}
void DigestPipeline::Work(Worker* worker, Slot& slot) {
    if (slot.known || slot.record == nullptr) {
        return;
    }
    HoldReportsIn(&slot.messages);
    slot.digested = DigestRecord(*worker->view, *worker->engine, slot.found, slot.record.get());
    const DWORD error = GetLastError();
    if (!slot.digested && MayFitAlone(error)) {
        // Its room is given back before it is tried again alone.
        slot.retryAlone = true;
        worker->view->Close();
    }
    HoldReportsIn(nullptr);
}

bool DigestPipeline::TakeFinished(bool wait) {
    if (head_ == tail_) {
        return false;
    }
    if (wait && !SlotOf(head_).done.load()) {
        WakeIdle();
        std::unique_lock<std::mutex> lock(mutex_);
        callerWaits_.store(true);
        finished_.wait(lock, [this] { return SlotOf(head_).done.load(); });
        callerWaits_.store(false);
    }
    bool took = false;
    // Printing and adding run unlocked: the workers never touch done work.
    while (head_ != tail_ && SlotOf(head_).done.load(std::memory_order_acquire)) {
        Slot& slot = SlotOf(head_);
        Take(slot);
        reserved_ -= slot.bytes;
        slot.done.store(false, std::memory_order_relaxed);
        ++head_;
        took = true;
    }
    return took;
}

// The caller's half of DigestFile, in its order: the name's message, the
// file's own messages, then the record.
void DigestPipeline::Take(Slot& slot) {
    ReportNameError(slot.nameError);
    std::unique_ptr<FileRecord> record = std::move(slot.record);
    if (record == nullptr) {
        return;
    }
    if (slot.known) {
        AddDigested(std::move(record), ERROR_SUCCESS);
    } else if (slot.retryAlone) {
        DigestAlone(slot, std::move(record));
    } else {
        slot.messages.Print();
        if (slot.digested) {
            AddDigested(std::move(record), slot.nameError);
        }
    }
}

// With no other file in flight, as a one-thread run would digest it; its
// messages print as they come, since every file before it has been taken.
void DigestPipeline::DigestAlone(Slot& slot, std::unique_ptr<FileRecord> record) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        finished_.wait(lock, [this] { return running_ == 0; });
    }
    // Done work behind it may be waiting to be taken; it holds no view.
    const bool digested = DigestRecord(*retryView_, *retryEngine_, slot.found, record.get());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    queued_.notify_all();
    if (digested) {
        AddDigested(std::move(record), slot.nameError);
    }
}
