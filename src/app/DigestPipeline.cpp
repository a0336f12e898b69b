#include "DigestPipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <queue>
#include <system_error>
#include <utility>

#include "FileRecordList.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "MessageLine.h"
#include "NameOrder.h"
#include "ProgressLine.h"
#include "ReportLastError.h"
#include "Sha1.h"
#include "WorkingObjects.h"

namespace {

// The views in flight stay under this many bytes of address space, so a
// 32-bit process (2 GiB in all) keeps room for its records and its heap.
// Past it a worker waits until another's file is done; a file alone always
// goes.
const uint64_t kBudget32 = uint64_t{512} << 20;
const uint64_t kBudget64 = uint64_t{8} << 30;

// A batch of entries, as the head of DigestPipeline.h has it.
const uint64_t kPublishBatch = 32;

// How many slots ahead of the one it fills the search asks for a slot's
// lines: a few directory entries' time, well inside the ring.
const uint64_t kPrefetchAhead = 16;

std::atomic<int> g_threadStartsLeft{-1};
std::atomic<int> g_threadStartsRefused{0};
std::atomic<DigestPipeline::Watch> g_watch{nullptr};

void Watched(DigestPipeline::WatchPoint point, const FoundEntry* entry) {
    const DigestPipeline::Watch watch = g_watch.load(std::memory_order_relaxed);
    if (watch != nullptr) {
        watch(point, entry);
    }
}

void WorkerSleeps() { Watched(DigestPipeline::kWorkerSleeps, nullptr); }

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

const char* NameOf(const FileRecord* record) { return record != nullptr ? record->name : ""; }

/// Room for one more file's outcome and note, made before the file is
/// claimed: false when there is no memory for it.
template <typename Outcomes, typename Notes>
bool MakeRoom(Outcomes& outcomes, Notes& notes) {
    try {
        if (outcomes.size() == outcomes.capacity()) {
            outcomes.reserve(outcomes.capacity() < 128 ? 256 : 2 * outcomes.capacity());
        }
        if (notes.size() == notes.capacity()) {
            notes.reserve(notes.capacity() < 8 ? 16 : 2 * notes.capacity());
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

void DigestPipeline::LimitThreadStartsForTesting(int starts) {
    g_threadStartsLeft = starts;
    g_threadStartsRefused = 0;
}

int DigestPipeline::ThreadStartsRefusedForTesting() { return g_threadStartsRefused; }

void DigestPipeline::WatchForTesting(Watch watch) { g_watch = watch; }

uint64_t DigestPipeline::DefaultBudget() { return sizeof(void*) < 8 ? kBudget32 : kBudget64; }

DigestPipeline::Run::~Run() {
    for (const Outcome& outcome : outcomes) {
        delete outcome.record;
    }
}

DigestPipeline::DigestPipeline(int threads, MappedFile* mappedFile, Sha1* engine,
                               const ListingHooks& hooks, uint64_t budget)
    : leftOut_(hooks.leftOut), budget_(budget), claims_(kPublishBatch, WorkerSleeps) {
    caller_.tools = {mappedFile,       engine,           &budget_,
                     hooks.lentDigest, hooks.readsToEnd, hooks.context};
    side_.Enlist();
    slots_.reset(new (std::nothrow) Slot[kRingSlots]);
    if (slots_ == nullptr) {
        return;  // no ring: nothing is searched (Next is never reached)
    }
    for (size_t i = 0; i < kRingSlots; ++i) {
        slots_[i].freeFor.store(i, std::memory_order_relaxed);
    }
    // The caller's own thread is one of them: it searches, works whenever
    // the search is ahead by a whole ring, and works beside the others once
    // the search has ended.
    const int workers = (threads > kMaxWorkers ? kMaxWorkers : threads) - 1;
    if (workers <= 0) {
        return;
    }
    try {
        workers_.reserve(static_cast<size_t>(workers));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Started as the search finds work that no worker is free for, once the
    // search has begun: a worker's descriptor table is a copy taken as it
    // starts, which must hold the search's directory.
    wanted_ = workers;
    caller_.pieces.Attach(&side_);
    caller_.tools.pieces = &caller_.pieces;
}

DigestPipeline::~DigestPipeline() {
    if (!finished_) {
        Finish();
    }
}

bool DigestPipeline::StartWorker() {
    if (cannotGrow_ || Workers() == wanted_) {
        return false;
    }
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
    if (worker != nullptr) {
        worker->mappedFile.reset(new (std::nothrow) MappedFile);
        worker->engine.reset(worker->mappedFile != nullptr ? new (std::nothrow) Sha1 : nullptr);
    }
    if (worker == nullptr || worker->engine == nullptr || !MayStartThread()) {
        cannotGrow_ = true;
        return false;
    }
    worker->hand.tools = caller_.tools;
    worker->hand.tools.mappedFile = worker->mappedFile.get();
    worker->hand.tools.engine = worker->engine.get();
    worker->hand.pieces.Attach(&side_);
    worker->hand.tools.pieces = &worker->hand.pieces;
    side_.Enlist();
    try {
        worker->thread = std::thread(&DigestPipeline::RunWorker, this, worker.get());
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!worker->thread.joinable()) {
        side_.Leave();
        cannotGrow_ = true;
        return false;
    }
    workers_.push_back(std::move(worker));  // within the reserved room
    return true;
}

void DigestPipeline::StartWorkersForUnclaimed() {
    // A worker for each entry published that no thread has claimed yet: a
    // batch of a few large files gets as many threads as it has files.
    for (uint64_t unclaimed = next_ - claims_.Claimed(); unclaimed > 0 && Workers() < wanted_;
         --unclaimed) {
        if (!StartWorker()) {
            break;
        }
    }
}

FoundEntry& DigestPipeline::Next() {
    Slot& slot = slots_[next_ % kRingSlots];
    // The lines the search writes of a slot some entries ahead, which a
    // worker took when it copied its last entry out: asked for now, they
    // come while the search reads the directory, instead of holding up its
    // stores when it fills the slot.
    Slot& ahead = slots_[(next_ + kPrefetchAhead) % kRingSlots];
    PrefetchForWrite(&ahead.entry);
    PrefetchForWrite(&ahead.entry.found);
    PrefetchForWrite(&ahead.entry.found.directory);
    PrefetchForWrite(&ahead.freeFor);
    if (slot.freeFor.load(std::memory_order_acquire) != next_) {
        WaitForRoom(next_);
    }
    return slot.entry;
}

void DigestPipeline::Publish(bool mayWait) {
    ++next_;
    // The count is published a batch at a time: each store of it takes the
    // line it lies on from every worker that reads it. Alone, each entry is
    // worked on at once, while its slot is still in the cache.
    if (!workers_.empty() && !mayWait && next_ - publishedAt_ < kPublishBatch) {
        return;
    }
    publishedAt_ = next_;
    claims_.Publish(next_);
    StartWorkersForUnclaimed();
    if (workers_.empty()) {
        WorkOne(caller_, false);
    }
}

void DigestPipeline::WaitForRoom(uint64_t seq) {
    Slot& slot = slots_[seq % kRingSlots];
    while (slot.freeFor.load(std::memory_order_acquire) != seq) {
        // The oldest entry waiting is the one in the way, and claims go in
        // order: working on the next claim most often frees this very slot.
        if (WorkOne(caller_, false)) {
            continue;
        }
        // Every entry is claimed, and the one in the way is still being
        // copied out of its slot.
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_.store(seq);
        while (slot.freeFor.load() != seq) {
            Watched(kSearchSleeps, nullptr);
            room_.wait(lock);
        }
        awaited_.store(kNoSlot);
    }
}

bool DigestPipeline::WorkOne(Hand& hand, bool waits, bool* nudged) {
    if (nudged != nullptr) {
        *nudged = false;
    }
    // A worker without room to keep what a file comes to stops, leaving the
    // files to the others; the caller works on, as someone must.
    if (!MakeRoom(hand.run.outcomes, hand.run.notes) && &hand != &caller_) {
        return false;
    }
    uint64_t seq;
    if (!claims_.Claim(&seq, waits, nudged)) {
        return false;
    }
    Work(hand, seq);
    return true;
}

void DigestPipeline::Work(Hand& hand, uint64_t seq) {
    Slot& slot = slots_[seq % kRingSlots];
    hand.entry.CopyFrom(slot.entry);
    const uint64_t freeFor = seq + kRingSlots;
    slot.freeFor.store(freeFor);
    if (awaited_.load() == freeFor) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        room_.notify_one();
    }
    Note note;
    const Outcome outcome =
        Digest(hand.tools, hand.entry, static_cast<uint32_t>(seq), false, &note);
    Keep(hand.run, outcome, std::move(note));
}

DigestPipeline::Outcome DigestPipeline::Digest(const DigestTools& tools, const FoundEntry& entry,
                                               uint32_t seq, bool alone, Note* note) {
    // A file's work leaves errno as it found it, whatever the threads did
    // meanwhile (libstdc++'s wait for a static another thread is making
    // leaves EAGAIN there): the system messages print it, and one thread's
    // run has it untouched.
    const int savedErrno = errno;
    Watched(kWorkBegins, &entry);
    HoldReportsIn(&note->messages);
    std::unique_ptr<FileRecord> record;
    DWORD error;
    const DigestOutcome digested = DigestFile(tools, entry, &record, &error);
    note->outcome = digested;
    note->error = error;
    bool retry = false;
    if (!IsDigested(digested) && entry.hasFound && !alone && MayFitAlone(error)) {
        // Tried again alone once the others are done; only that try's
        // messages are printed, after the name's. Without memory to keep the
        // entry, the file is left out with this try's.
        note->entry.reset(new (std::nothrow) FoundEntry);
        if (note->entry != nullptr) {
            note->entry->CopyFrom(entry);
            note->messages.Clear();
            ReportNameError(entry.nameError);
            retry = true;
        }
    }
    HoldReportsIn(nullptr);
    note->nameError = entry.nameError;
    if (!retry) {
        // Bytes not read are settled all the same: the share done and the
        // time left are of every file found.
        ProgressLine::CountDone(record != nullptr && digested != DigestOutcome::kRead
                                    ? JoinHalves(record->sizeHigh, record->size)
                                    : 0);
    }
    Watched(kWorkEnds, &entry);
    errno = savedErrno;
    const uint64_t prefix = record != nullptr ? FoldedPrefix(record->name) : 0;
    const bool collision = record != nullptr && record->collision;
    return {
        prefix, record.release(), seq,
        (IsDigested(digested) ? kAdd : 0) | (retry ? kRetry : 0) | (collision ? kCollision : 0)};
}

void DigestPipeline::Keep(Run& run, Outcome outcome, Note&& note) {
    try {
        if ((outcome.note & (kRetry | kAdd)) != kAdd || note.messages.Count() > 0) {
            run.notes.push_back(std::move(note));
            outcome.note |= static_cast<uint32_t>(run.notes.size());
        }
        run.outcomes.push_back(outcome);
    } catch (const std::bad_alloc&) {
        // No room to keep it (the caller's, which works without room made):
        // left out, and said at once, since there is no place to hold it.
        delete outcome.record;
        note.messages.Print();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
    }
}

void DigestPipeline::RunWorker(Worker* worker) {
    platform::BeginWorkerThread();
    bool nudged = false;
    while (WorkOne(worker->hand, true, &nudged) || nudged) {
        if (nudged) {
            side_.RunQueued();
        }
    }
    side_.Serve();
    Sort(worker->hand.run);
}

void DigestPipeline::EndSearch() { claims_.End(next_); }

void DigestPipeline::Join() {
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

void DigestPipeline::Finish() {
    finished_ = true;
    EndSearch();
    StartWorkersForUnclaimed();
    if (slots_ != nullptr) {
        while (WorkOne(caller_, false)) {
        }
    }
    side_.Serve();
    Join();
    Sort(caller_.run);
    DigestRetries();
    HandOver();
    // Each worker's engine and view go with it; the ring's found names, and
    // with them the last hold on the search's directory, on this thread.
    workers_.clear();
    slots_.reset();
}

void DigestPipeline::Sort(Run& run) {
    std::sort(run.outcomes.begin(), run.outcomes.end(), [](const Outcome& a, const Outcome& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const int order = CompareNames(NameOf(a.record), NameOf(b.record), MAX_PATH);
        return order != 0 ? order < 0 : a.seq < b.seq;
    });
}

void DigestPipeline::DigestRetries() {
    std::vector<Run*> runs;
    runs.push_back(&caller_.run);
    for (const std::unique_ptr<Worker>& worker : workers_) {
        runs.push_back(&worker->hand.run);
    }
    // With no other file in flight, as a one-thread run would digest it.
    DigestTools alone = caller_.tools;
    alone.budget = nullptr;
    alone.pieces = nullptr;
    for (Run* run : runs) {
        bool unsorted = false;
        for (Outcome& outcome : run->outcomes) {
            if ((outcome.note & kRetry) == 0) {
                continue;
            }
            // The new outcome takes the old one's place in the sorted run, and
            // its messages the old note's; one whose record could not be made
            // sorted as a nameless one, and the run is sorted again.
            Note& note = run->notes[(outcome.note & kNoteMask) - 1];
            const std::unique_ptr<FoundEntry> entry = std::move(note.entry);
            note = Note();
            unsorted = unsorted || outcome.record == nullptr;
            delete outcome.record;
            const uint32_t index = outcome.note & kNoteMask;
            outcome = Digest(alone, *entry, outcome.seq, true, &note);
            outcome.note |= index;
        }
        if (unsorted) {
            Sort(*run);
        }
    }
}

void DigestPipeline::HandOver() {
    struct Head {
        Run* run;
        size_t at;
    };
    auto later = [](const Head& a, const Head& b) {
        const Outcome& x = a.run->outcomes[a.at];
        const Outcome& y = b.run->outcomes[b.at];
        if (x.prefix != y.prefix) {
            return x.prefix > y.prefix;
        }
        const int order = CompareNames(NameOf(x.record), NameOf(y.record), MAX_PATH);
        return order != 0 ? order > 0 : x.seq > y.seq;
    };
    std::vector<Head> heads;
    size_t total = 0;
    auto addRun = [&](Run& run) {
        total += run.outcomes.size();
        if (!run.outcomes.empty()) {
            heads.push_back({&run, 0});
        }
    };
    addRun(caller_.run);
    for (const std::unique_ptr<Worker>& worker : workers_) {
        addRun(worker->hand.run);
    }
    // Room for every record at once, so that none of the appends below
    // grows the list a step at a time.
    const int64_t room = static_cast<int64_t>(g_records->GetCount()) + static_cast<int64_t>(total);
    if (room <= INT32_MAX) {
        g_records->SetCapacity(static_cast<int32_t>(room));
    }
    std::priority_queue<Head, std::vector<Head>, decltype(later)> queue(later, std::move(heads));
    // The first eight folded bytes of the last name added, while no name
    // stands before it in the list that would need reading.
    bool lastKnown = g_records->GetCount() == 0;
    uint64_t lastPrefix = 0;
    while (!queue.empty()) {
        Head head = queue.top();
        queue.pop();
        HandOver(head.run->outcomes[head.at], *head.run, &lastKnown, &lastPrefix);
        if (++head.at < head.run->outcomes.size()) {
            queue.push(head);
        }
    }
}

void DigestPipeline::HandOver(Outcome& outcome, Run& run, bool* lastKnown, uint64_t* lastPrefix) {
    std::unique_ptr<FileRecord> record(outcome.record);
    outcome.record = nullptr;
    const Note* note =
        (outcome.note & kNoteMask) != 0 ? &run.notes[(outcome.note & kNoteMask) - 1] : nullptr;
    // The record is not read unless it must be: it lies in memory another
    // thread wrote, and the report reads it soon enough.
    const auto sizeOf = [&record] {
        return record != nullptr ? JoinHalves(record->sizeHigh, record->size) : 0;
    };
    bool print = true;
    if ((outcome.note & kAdd) == 0 && note != nullptr && leftOut_ != nullptr) {
        const LeftOutFile file = {NameOf(record.get()),
                                  sizeOf(),
                                  note->outcome == DigestOutcome::kNotRead
                                      ? LeftOutFile::kNotRead
                                      : LeftOutFile::kNotOpened,
                                  note->error,
                                  note->nameError,
                                  nullptr};
        print = leftOut_(file, caller_.tools.context);
    }
    if (print && note != nullptr) {
        note->messages.Print();
    }
    if ((outcome.note & kAdd) == 0) {
        return;
    }
    // A name whose first bytes order after the last one's orders after it:
    // appended without a look at either name, which would cost a read of
    // each record from memory.
    const int32_t count = g_records->GetCount();
    const FileRecord* added = record.get();
    if (*lastKnown && (count == 0 || outcome.prefix > *lastPrefix) &&
        g_records->InsertAt(count, record.get())) {
        record.release();  // the list's now
    } else if (!AddDigested(&record, note != nullptr ? note->nameError : ERROR_SUCCESS)) {
        added = nullptr;
        if (leftOut_ != nullptr) {
            // A name not shown exactly stands beside its equals: a twin's is exact.
            leftOut_({record->name, sizeOf(), LeftOutFile::kTwin, ERROR_SUCCESS, ERROR_SUCCESS,
                      record.get()},
                     caller_.tools.context);
        }
    }
    if (tellCollisions_ && added != nullptr && (outcome.note & kCollision) != 0) {
        MessageLine()
            .Add(added->name)
            .Add(": this file carries a SHA-1 collision attack; its SHA-1 does not identify it.\n");
    }
    *lastPrefix = outcome.prefix;
}
