// The listing's digests on several threads. The caller's thread searches
// and hands each entry in; every worker owns a view and an engine of its
// own and opens, maps, digests and closes one file at a time; the caller
// takes the finished work back in the order it was handed in, prints the
// messages it raised and adds its record, exactly as a one-thread run does
// for that file.
//
// The driver's per-file step (DigestFile) split across the threads:
//   - the enumeration loop, the skip of directories, the name's message
//     and the new record: the caller, in the search's order;
//   - open and map, the engine over the bytes, the digest text into the
//     record, close: a worker, with its own view and engine where one
//     thread uses g_mappedFile and g_sha1 (DigestRecord);
//   - the messages of that work: held with it, printed by the caller when
//     it takes the work, so they come in one thread's order;
//   - adding the record, twins after their equal, a refused one
//     discarded: the caller, in the search's order (AddDigested).
// g_mappedFile and g_sha1 are still made first, so their failure ends the
// run with the same code; they digest a file retried alone. The workers
// are joined before the engine, the view and the enumerator go.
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

    /// Starts one worker, with a view and an engine of its own, and up to
    /// `workers` in all as the work outgrows those there; none more after
    /// the first that cannot be made or started, so Workers() may stay
    /// fewer, even none. `retryView` and `retryEngine` (the caller's own)
    /// digest a file again alone when its view found no room beside others.
    DigestPipeline(int workers, MappedFile* retryView, Sha1* retryEngine);
    /// Takes all work still out, then stops and joins every thread.
    ~DigestPipeline();

    int Workers() const { return static_cast<int>(workers_.size()); }

    /// Hands in one entry: its record (null when there was no memory for
    /// one, or none is to be made), its found name and the finder's word on its name. `known`: the
    /// record already holds the digest, known without reading the file. Finished
    /// work is taken while it waits for room in the window.
    void Submit(std::unique_ptr<FileRecord> record, const platform::FoundName& found,
                DWORD nameError, bool known);
    /// Takes all the work still out, in order.
    void Finish();

    /// For tests: how many more threads may start (negative: no limit), as
    /// if the system refused the rest.
    static void LimitThreadStartsForTesting(int starts);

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
    void Work(Worker* worker, Slot& slot);
    /// Takes the finished work at the front of the window; with `wait`,
    /// waits for the front to finish first. False when nothing was taken.
    bool TakeFinished(bool wait);
    void Take(Slot& slot);
    Slot& SlotOf(uint64_t seq) { return window_[seq % windowSize_]; }
    /// Wakes the idle workers when work waits for them.
    void WakeIdle();
    void DigestAlone(Slot& slot, std::unique_ptr<FileRecord> record);
    void Stop();

    MappedFile* retryView_;
    Sha1* retryEngine_;
    std::vector<Worker> workers_;
    int wanted_ = 0;
    bool cannotGrow_ = false;
    std::unique_ptr<Slot[]> window_;
    size_t windowSize_ = 0;
    uint64_t budget_;

    // Sequence numbers: [head_, claim_) claimed or done, [claim_, tail_)
    // queued; slot n is window_[n % windowSize_]. Only the caller moves
    // head_ and tail_; claim_ and tail_ change under the lock.
    uint64_t head_ = 0;
    uint64_t tail_ = 0;
    uint64_t reserved_ = 0;  // bytes handed in and not yet taken (caller's)

    std::mutex mutex_;
    std::condition_variable queued_;    // work to claim, or the end
    std::condition_variable finished_;  // the front done, or none running
    uint64_t claim_ = 0;
    int idle_ = 0;         // workers waiting for work
    int running_ = 0;      // workers in the middle of a run of files
    bool paused_ = false;  // no claims while a file is digested alone
    bool stopping_ = false;
    std::atomic<bool> callerWaits_{false};
};
