// The listing's per-file work on several threads. The search names the
// files and the workers do the rest: the caller's thread runs the search and
// writes each entry into a ring of slots, and each worker claims the next
// entry with one atomic step, copies it out of its slot and runs the
// per-file step (DigestFile) on it, with a view and an engine of its own.
// Each thread keeps what its files came to (the record, and the messages
// the work raised, held) in a run of its own, which it sorts by name when
// the work is done. The caller merges the runs, in name order with ties in
// the search's order, printing each file's messages and adding its record
// (AddDigested): so standard error and the record list come out the same
// whatever the number of threads, and every record is an append.
//
// Workers start as the work comes, up to the count wanted: at each publish
// (and at the search's end), one for each entry published that no thread
// has claimed. With one thread (or no worker to be had), the caller's own
// thread runs the same step, with g_mappedFile and g_sha1, whenever the ring
// is full and after the search.
//
// Who waits for whom, and why no wake-up is lost (this is the one place
// that says it for the listing; WorkClaims.h and SideChecks.h hold the
// details of their own waits):
// - Workers wait for entries. The search publishes its count of entries
//   (`next_`) a batch at a time, every kPublishBatch entries and whenever its
//   next call may wait on the system (its read of the directory is used up);
//   `publishedAt_` is the count it last published. The workers claim entries
//   in order through `claims_`, which wakes them: a sleeper is woken by the
//   publish that finds no taker spinning, or by a woken taker that finds more
//   than a batch waiting. WorkClaims.h says why no wake is lost there.
// - The search waits for room. Each slot's `freeFor` is the sequence number
//   it may take next: the search reads it before it fills the slot, and the
//   worker that copies an entry out stores it kRingSlots on. When the slot
//   of the next entry is still to be copied out (the ring is full), the
//   search works on the next entry itself; when every entry is claimed and
//   the one in the way is still being copied, it names that slot in
//   `awaited_` and sleeps on `room_` under `mutex_`. The worker stores
//   `freeFor` before it reads `awaited_`, and the search stores `awaited_`
//   before it reads `freeFor` again, all sequentially consistent: either the
//   search sees the slot free, or the worker sees it named and wakes it
//   after taking `mutex_`, which the search holds from its look until it
//   waits.
// - A thread digesting a large file hands its pieces' collision checks to
//   threads with nothing else to do (SideChecks): a worker that waits for
//   entries is nudged out of its claims' wait (WorkClaims::Nudge), and every
//   thread whose entries have run out (the search has ended) helps until no
//   thread is left digesting; only then do the workers end. Its owner waits
//   for a piece a helper has taken before the piece's window is left.
// - A thread about to map a large file waits while the views in flight
//   would take more address space than the budget (ViewBudget); each file
//   done wakes them all, and a file alone always goes.
// - Nothing else is shared while the work runs: each thread's outcomes are
//   its own until the caller, having joined every worker, merges them.
//
// g_mappedFile and g_sha1 are made first whatever the count of threads, so
// that their failure ends the run with the same code; they also digest, once
// the workers are joined, a file whose view or open found no room beside the
// others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DigestFile.h"
#include "FileRecord.h"
#include "FoundEntry.h"
#include "HeldMessages.h"
#include "SideChecks.h"
#include "SidePieces.h"
#include "ViewBudget.h"
#include "WorkClaims.h"

class MappedFile;
class Sha1;

/// A file the listing leaves out, as it tells its caller.
struct LeftOutFile {
    enum Why {
        kNotOpened,  ///< no record, no exact name, or its open failed (`error`)
        kNotRead,    ///< it could not be described, read or mapped (`error`)
        kTwin,       ///< a name equal to it is listed
    };
    const char* name;  ///< as the search shows it ("" when no record could be made)
    uint64_t size;     ///< as the search or the open found it, when it did
    Why why;
    DWORD error;
    /// The finder's word on the name (FoundEntry::nameError), whose message
    /// is among the file's messages.
    DWORD nameError;
    /// A twin's record, digested as any other: its size and digest hold.
    /// Null for the others.
    const FileRecord* record;
};

/// Called on the caller's thread, in the report's order, for each file left
/// out: for one not opened or not read before its messages, which are
/// printed when it returns true; for a twin after them (the result is then
/// not looked at).
typedef bool (*LeftOutHook)(const LeftOutFile& file, void* context);

/// What a caller of the listing says about its files, and is told of them:
/// each called with `context`. Null members: none.
struct ListingHooks {
    LentDigest lentDigest = nullptr;  ///< a file's digest known without reading it
    ReadsToEnd readsToEnd = nullptr;  ///< whether a file whose size says 0 is read
    LeftOutHook leftOut = nullptr;    ///< told of each file left out
    void* context = nullptr;
};

class DigestPipeline {
public:
    /// The most workers one pipeline starts.
    static const int kMaxWorkers = 64;
    /// The entries the search may be ahead of the workers' claims.
    static const size_t kRingSlots = 4096;

    /// The most bytes of views in flight at once in this process.
    static uint64_t DefaultBudget();

    /// With `threads` 1 (or less), the work runs on the caller's thread, with
    /// `mappedFile` and `engine`. With more, up to `threads` workers start, each
    /// with a view and an engine of its own, as the search finds work no
    /// worker is free for; none more after the first that cannot be made or
    /// started. `hooks`: lentDigest, readsToEnd and context as DigestTools has
    /// them; leftOut is told of each file left out. `budget`: the most bytes
    /// of views in flight; a file larger than that goes alone.
    DigestPipeline(int threads, MappedFile* mappedFile, Sha1* engine,
                   const ListingHooks& hooks = ListingHooks(), uint64_t budget = DefaultBudget());
    /// Finishes, if Finish has not run, and joins every thread.
    ~DigestPipeline();

    int Workers() const { return static_cast<int>(workers_.size()); }

    /// Before Finish: each file listed whose bytes carry a SHA-1 collision
    /// attack is named on standard error, after its other messages, as the
    /// report shows it. The checker, which gives such a file a verdict of its
    /// own, does not ask for it.
    void TellCollisions() { tellCollisions_ = true; }

    /// The search's side, on the caller's thread: the entry to fill next.
    /// Waits while the ring is full; with no worker, works on entries
    /// instead until there is room.
    FoundEntry& Next();
    /// Hands in the entry that Next gave, filled. `mayWait`: the search's
    /// next call may wait on the system, so sleeping workers are woken now.
    void Publish(bool mayWait);
    /// After the last entry: works beside the workers on what is left, joins
    /// them, digests alone each file whose view found no room beside the
    /// others, and hands every file's outcome over in the report's order: its
    /// messages printed, its record added to g_records.
    void Finish();

    /// For tests: how many more threads may start (negative: no limit), as
    /// if the system refused the rest.
    static void LimitThreadStartsForTesting(int starts);
    /// For tests: how many starts that limit has refused since it was set.
    static int ThreadStartsRefusedForTesting();
    /// For tests: called on the thread that does a file's work as the work
    /// begins and as it ends, with the entry; on a worker as it is about to
    /// sleep for want of entries, and on the caller's thread as it is about
    /// to sleep for want of room, with none.
    enum WatchPoint { kWorkBegins, kWorkEnds, kWorkerSleeps, kSearchSleeps };
    typedef void (*Watch)(WatchPoint point, const FoundEntry* entry);
    static void WatchForTesting(Watch watch);  // null: none

private:
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    /// One file's outcome, as the thread that worked on it keeps it.
    struct Outcome {
        uint64_t prefix;     // FoldedPrefix of the record's name: the sort's first key
        FileRecord* record;  // owned; null when none could be made
        uint32_t seq;        // the search's order: ties
        uint32_t note;       // kAdd, kRetry, kCollision, and 1 + the index of its Note (0: none)
    };
    static const uint32_t kAdd = 1u << 31;        // the record is to be added
    static const uint32_t kRetry = 1u << 30;      // to be digested again alone
    static const uint32_t kCollision = 1u << 29;  // the record's file carries a collision attack
    static const uint32_t kNoteMask = kCollision - 1;
    /// What an outcome holds beside its record, for the few that have it:
    /// messages, or a file left out.
    struct Note {
        DWORD nameError = ERROR_SUCCESS;
        HeldMessages messages;
        std::unique_ptr<FoundEntry> entry;  // for kRetry: the entry to digest again
        DigestOutcome outcome = DigestOutcome::kRead;
        DWORD error = ERROR_SUCCESS;  // why it was left out
    };
    /// What one thread's files came to.
    struct Run {
        std::vector<Outcome> outcomes;
        std::vector<Note> notes;
        ~Run();
    };
    /// A thread that works on entries: a worker, or the caller.
    struct Hand {
        DigestTools tools;
        FoundEntry entry;  // the claimed entry, copied out of its slot
        Run run;
        SidePieces pieces;  // with workers, tools.pieces
    };
    struct Worker {
        std::unique_ptr<MappedFile> mappedFile;
        std::unique_ptr<Sha1> engine;
        Hand hand;
        std::thread thread;
    };
    struct Slot {
        FoundEntry entry;
        std::atomic<uint64_t> freeFor{0};  // as the head of this file says
    };

    /// One more worker: false when it cannot be had.
    bool StartWorker();
    /// Starts workers, up to the count wanted, for the entries published
    /// that no thread has claimed.
    void StartWorkersForUnclaimed();
    void RunWorker(Worker* worker);
    /// Claims the next entry and works on it: false when there is none.
    /// `waits`: waits for an entry while the search goes on (a worker);
    /// otherwise claims only what is there. `nudged`: as WorkClaims::Claim.
    bool WorkOne(Hand& hand, bool waits, bool* nudged = nullptr);
    /// Copies entry `seq` out of its slot, frees the slot, and works on it.
    void Work(Hand& hand, uint64_t seq);
    /// Runs the step on `entry`: its outcome, and in `note` what it has
    /// beside the record. `alone`: no other file is in flight, so a view that
    /// found no room is not tried again.
    static Outcome Digest(const DigestTools& tools, const FoundEntry& entry, uint32_t seq,
                          bool alone, Note* note);
    /// Keeps an outcome in the run, with its note when it has one.
    static void Keep(Run& run, Outcome outcome, Note&& note);
    /// Waits for slot `seq` to be free.
    void WaitForRoom(uint64_t seq);
    void EndSearch();
    /// Digests again alone, on the caller's thread, the files marked kRetry.
    void DigestRetries();
    /// Merges the sorted runs and hands each outcome over.
    void HandOver();
    /// Hands one outcome over: its messages, its record, or its leaving out.
    void HandOver(Outcome& outcome, Run& run, bool* lastKnown, uint64_t* lastPrefix);
    static void Sort(Run& run);
    void Join();

    Hand caller_;
    LeftOutHook leftOut_;
    ViewBudget budget_;
    std::vector<std::unique_ptr<Worker>> workers_;
    int wanted_ = 0;
    bool cannotGrow_ = false;
    bool finished_ = false;
    bool tellCollisions_ = false;
    std::unique_ptr<Slot[]> slots_;

    // The waits' counts and flags, as the head of this file says.
    uint64_t next_ = 0;
    uint64_t publishedAt_ = 0;
    WorkClaims claims_;
    SideChecks side_{&claims_};
    static const uint64_t kNoSlot = ~uint64_t{0};  // awaited_ when the search is awake
    alignas(64) std::atomic<uint64_t> awaited_{kNoSlot};
    std::mutex mutex_;
    std::condition_variable room_;  // the search waits for room
};
