#include "DigestPipeline.h"

#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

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
const int kClaimRun = 8;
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
    try {
        size_t slots = kSlotsPerWorker * static_cast<size_t>(workers);
        slots = slots < kMinSlots ? kMinSlots : slots > kMaxSlots ? kMaxSlots : slots;
        window_.resize(slots);
        // Reserved whole, so a worker's place never moves while it runs.
        workers_.reserve(static_cast<size_t>(workers));
    } catch (const std::bad_alloc&) {
        window_.clear();
        return;
    }
    for (int i = 0; i < workers; ++i) {
        MappedFile* view = new (std::nothrow) MappedFile;
        Sha1* engine = view != nullptr ? new (std::nothrow) Sha1 : nullptr;
        if (engine == nullptr || !MayStartThread()) {
            delete engine;
            delete view;
            break;
        }
        workers_.emplace_back();
        Worker& worker = workers_.back();
        worker.view = view;
        worker.engine = engine;
        try {
            worker.thread = std::thread(&DigestPipeline::Run, this, &worker);
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        if (!worker.thread.joinable()) {
            delete engine;
            delete view;
            workers_.pop_back();
            break;
        }
    }
}

DigestPipeline::~DigestPipeline() {
    Finish();
    Stop();
    for (Worker& worker : workers_) {
        delete worker.engine;
        delete worker.view;
    }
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

void DigestPipeline::Submit(FileRecord* record, const platform::FoundName& found, DWORD nameError,
                            const char* known) {
    const uint64_t bytes =
        record != nullptr && known == nullptr ? JoinHalves(record->sizeHigh, record->size) : 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool empty = head_ == tail_;
            if (tail_ - head_ < window_.size() && (empty || reserved_ + bytes <= budget_)) {
                break;
            }
        }
        TakeFinished(true);
    }
    Slot& slot = window_[tail_ % window_.size()];
    slot.record = record;
    slot.found = found;
    slot.nameError = nameError;
    slot.known = known != nullptr;
    if (known != nullptr && record != nullptr) {
        std::memcpy(record->digest, known, sizeof record->digest);
        record->digest[sizeof record->digest - 1] = '\0';
    }
    slot.bytes = bytes;
    slot.digested = false;
    slot.retryAlone = false;
    slot.messages.Clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = State::kQueued;
        ++tail_;
        reserved_ += bytes;
    }
    queued_.notify_one();
}

void DigestPipeline::Finish() {
    while (TakeFinished(true)) {
    }
}

void DigestPipeline::Run(Worker* worker) {
    const size_t size = window_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || (!paused_ && claim_ < tail_); });
        if (paused_ || claim_ == tail_) {
            return;  // stopping, and every file handed in has been taken
        }
        const uint64_t first = claim_;
        uint64_t bytes = 0;
        while (claim_ < tail_ && claim_ - first < kClaimRun &&
               (claim_ == first || bytes + window_[claim_ % size].bytes <= kClaimRunBytes)) {
            Slot& slot = window_[claim_ % size];
            bytes += slot.bytes;
            slot.state = State::kClaimed;
            ++claim_;
        }
        const uint64_t end = claim_;
        ++running_;
        lock.unlock();
        for (uint64_t seq = first; seq < end; ++seq) {
            Slot& slot = window_[seq % size];
            Work(worker, slot);
            lock.lock();
            slot.state = State::kDone;
            if (seq + 1 == end) {
                --running_;
            }
            // The caller waits only for the front, or for all to stop.
            const bool wanted = seq == head_ || paused_;
            if (seq + 1 < end) {
                lock.unlock();  // the last keeps it for the wait above
            }
            if (wanted) {
                finished_.notify_one();
            }
        }
    }
}

void DigestPipeline::Work(Worker* worker, Slot& slot) {
    if (slot.known || slot.record == nullptr) {
        return;
    }
    HoldReportsIn(&slot.messages);
    slot.digested = DigestRecord(*worker->view, *worker->engine, slot.found, slot.record);
    const DWORD error = GetLastError();
    if (!slot.digested && MayFitAlone(error)) {
        // Its room is given back before it is tried again alone.
        slot.retryAlone = true;
        worker->view->Close();
    }
    HoldReportsIn(nullptr);
}

bool DigestPipeline::TakeFinished(bool wait) {
    const size_t size = window_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    if (head_ == tail_) {
        return false;
    }
    if (wait) {
        finished_.wait(lock, [&] { return window_[head_ % size].state == State::kDone; });
    }
    const uint64_t first = head_;
    uint64_t end = head_;
    while (end < tail_ && window_[end % size].state == State::kDone) {
        ++end;
    }
    if (end == first) {
        return false;
    }
    // Printing and adding run unlocked: the workers never touch done work.
    lock.unlock();
    for (uint64_t seq = first; seq < end; ++seq) {
        Take(window_[seq % size]);
    }
    lock.lock();
    for (uint64_t seq = first; seq < end; ++seq) {
        Slot& slot = window_[seq % size];
        reserved_ -= slot.bytes;
        slot.state = State::kFree;
    }
    head_ = end;
    return true;
}

// The caller's half of DigestFile, in its order: the name's message, the
// file's own messages, then the record.
void DigestPipeline::Take(Slot& slot) {
    ReportNameError(slot.nameError);
    FileRecord* record = slot.record;
    slot.record = nullptr;
    if (record == nullptr) {
        return;
    }
    if (slot.known) {
        AddDigested(record, ERROR_SUCCESS);
        return;
    }
    if (slot.retryAlone) {
        DigestAlone(slot, record);
        return;
    }
    slot.messages.Print();
    if (slot.digested) {
        AddDigested(record, slot.nameError);
    } else {
        delete record;
    }
}

// With no other file in flight, as a one-thread run would digest it; its
// messages print as they come, since every file before it has been taken.
void DigestPipeline::DigestAlone(Slot& slot, FileRecord* record) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        finished_.wait(lock, [this] { return running_ == 0; });
    }
    const bool digested = DigestRecord(*retryView_, *retryEngine_, slot.found, record);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    queued_.notify_all();
    if (digested) {
        AddDigested(record, slot.nameError);
    } else {
        delete record;
    }
}
