// The listing's per-file step, on the caller's thread or on several. The
// caller searches and hands each entry in; the step's work (DigestFile: the
// name's message, then open, map, digest and close) runs on a worker, each
// with a view and an engine of its own, or, with one thread, on the caller's
// own thread with g_mappedFile and g_sha1. Either way its messages are held
// with the work, and the caller takes the finished work back in the order it
// was handed in: prints the messages and adds the record (AddDigested), so
// standard error and the list come out as from one thread.
//
// The caller's part of a file is kept to writing one slot of the window: it
// takes no lock, wakes a worker only when one sleeps and a run of work waits
// for it (a woken worker wakes the next), and when it must wait for room it
// waits for a run of files to finish, not for one.
//
// g_mappedFile and g_sha1 are still made first, so their failure ends the
// run with the same code; they also digest a file retried alone. The
// workers are joined before the engine, the view and the enumerator go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FileRecord.h"
#include "HeldMessages.h"
#include "Platform.h"

class MappedFile;
class Sha1;

class DigestPipeline {
public:
    /// The most workers one pipeline starts.
    static const int kMaxWorkers = 64;

    /// The most bytes of views in flight at once in this process.
    static uint64_t DefaultBudget();

    /// With `threads` 1 (or less), the work runs on the caller's thread, with
    /// `view` and `engine`. With more, starts one worker, with a view and an
    /// engine of its own, and up to `threads` in all as the work outgrows
    /// those there; none more after the first that cannot be made or
    /// started. With none at all the work runs on the caller's thread. `view`
    /// and `engine` (the caller's own) also digest a file again alone when
    /// its view found no room beside others. `budget`: the most bytes of
    /// views in flight; a file larger than that goes alone.
    DigestPipeline(int threads, MappedFile* view, Sha1* engine, uint64_t budget = DefaultBudget());
    /// Takes all work still out, then stops and joins every thread.
    ~DigestPipeline();

    int Workers() const { return static_cast<int>(workers_.size()); }

    /// Hands in one entry: its record (null when there was no memory for
    /// one, or there is no name to open it by), its found name and the
    /// finder's word on its name. `known`: the record already holds the
    /// digest, known without reading the file. Finished work is taken
    /// while it waits for room in the window.
    void Submit(std::unique_ptr<FileRecord> record, const platform::FoundName& found,
                DWORD nameError, bool known);
    /// Takes all the work still out, in order.
    void Finish();

    /// For tests: how many more threads may start (negative: no limit), as
    /// if the system refused the rest.
    static void LimitThreadStartsForTesting(int starts);
    /// For tests: how many starts that limit has refused since it was set.
    static int ThreadStartsRefusedForTesting();
    /// For tests: called on the thread that does a file's work as the work
    /// begins and as it ends, with the file's record; and on the caller's
    /// thread, holding the lock, as it is about to sleep until a file is
    /// done, with none.
    enum WatchPoint { kWorkBegins, kWorkEnds, kCallerSleeps };
    typedef void (*Watch)(WatchPoint point, const FileRecord* record);
    static void WatchForTesting(Watch watch);  // null: none

private:
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    struct Worker {
        std::unique_ptr<MappedFile> view;
        std::unique_ptr<Sha1> engine;
        std::thread thread;
    };
    struct Slot {
        std::unique_ptr<FileRecord> record;
        platform::FoundName found;
        DWORD nameError = ERROR_SUCCESS;
        bool known = false;
        uint64_t bytes = 0;  // held against the budget of views in flight
        bool digested = false;
        bool retryAlone = false;
        HeldMessages messages;
        // Set by the worker when done, read by the caller without the lock.
        std::atomic<bool> done{false};
    };

    /// One more worker: false when it cannot be had, or is not wanted.
    bool StartWorker();
    void Run(Worker* worker);
    /// The step's work on one slot, with `view` and `engine`; `alone`: no
    /// other file is in flight, so a view that found no room is not retried.
    void Work(MappedFile& view, Sha1& engine, Slot& slot, bool alone);
    /// Takes the finished work at the front of the window; when the front
    /// is not done, first waits for the `run` slots there to finish (0: does
    /// not wait). False when nothing was taken.
    bool TakeFinished(uint64_t run);
    void Take(Slot& slot);
    Slot& SlotOf(uint64_t seq) { return window_[seq % windowSize_]; }
    /// Sleeps until the slots [head_, end) are done.
    void WaitForDone(uint64_t end);
    /// Wakes an idle worker: false when every idle one has a wake on its
    /// way already.
    bool WakeOne();
    void DigestAlone(Slot& slot);
    /// Tells the progress line the slot's file is done with.
    static void CountDone(const Slot& slot);
    void Stop();

    MappedFile* callerView_;
    Sha1* callerEngine_;
    std::vector<Worker> workers_;
    int wanted_ = 0;
    bool cannotGrow_ = false;
    std::unique_ptr<Slot[]> slots_;
    Slot single_;  // the window when the work runs on the caller's thread
    Slot* window_ = &single_;
    size_t windowSize_ = 1;
    uint64_t takeRun_ = 1;  // how many finished files the caller waits for
    uint64_t budget_;

    // Sequence numbers: [head_, claim_) claimed or done, [claim_, tail_)
    // queued; slot n is window_[n % windowSize_]. Only the caller moves
    // head_ and tail_, only a worker claim_ (under the lock).
    uint64_t head_ = 0;
    uint64_t reserved_ = 0;  // bytes handed in and not yet taken (caller's)
    // Each on a line of its own: the caller writes tail_ for every file, the
    // workers claim_ for every run.
    alignas(64) std::atomic<uint64_t> tail_{0};
    alignas(64) std::atomic<uint64_t> claim_{0};

    alignas(64) std::mutex mutex_;
    std::condition_variable queued_;    // work to claim, or the end
    std::condition_variable finished_;  // the slot the caller waits for, or none running
    // Workers asleep on queued_, and wakes sent to them not yet taken up
    // (both changed under the lock, read by the caller without it).
    std::atomic<int> idle_{0};
    std::atomic<int> wakes_{0};
    std::atomic<int> started_{0};  // Workers(), for the workers to read
    // The slot the caller sleeps on, or kNoSlot.
    static const uint64_t kNoSlot = ~uint64_t{0};
    std::atomic<uint64_t> awaited_{kNoSlot};
    int running_ = 0;      // workers in the middle of a run of files
    bool paused_ = false;  // no claims while a file is digested alone
    bool stopping_ = false;
};
