// Read-ahead of a search's small files: a few worker threads stat, open and
// read the entries the search will hand out next, in its order, so that the
// caller's FindNextFileA, CreateFileA, CreateFileMappingA and MapViewOfFile
// for such a file find the work done and make no system call.
//
// What a caller sees does not change. An entry's description is a stat made
// for it; a file handed over this way is the file as it stood when it was
// read, whole, and its view is read-only memory. Whatever goes wrong ahead
// (an open or a read that fails, a file that is cut short, no room) only
// means that the entry was not read ahead: the caller's calls then do what
// they always did, at the time they are made, with the same last errors.
#pragma once

#include <sys/stat.h>

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OpenFile;
class ReadAheadRing;

/// A stat made for one directory entry, the way the listing describes it.
struct EntryStat {
    enum Outcome { kKnown, kVanished, kUnknown };
    Outcome outcome = kUnknown;  ///< kUnknown: listed but not examinable
    struct stat info;            ///< for kKnown
};

/// Stats the entry as the listing does: a link counts as what it points to,
/// a dangling or looping one as itself.
EntryStat StatEntry(int directoryFd, const char* name);

/// The read-ahead of one search, from its start to its end.
class ReadAhead {
public:
    /// The search's entries: names[order[i] >> 8] is the i-th name and
    /// order[i] & 0xFF its d_type; the caller opens each one as prefix +
    /// name. Both vectors and the directory stay as they are while this
    /// lives. Workers start when there are enough entries to pay for them;
    /// none may start at all (then every call takes its usual path).
    ReadAhead(int directoryFd, std::string prefix, const std::vector<char>& names,
              const std::vector<uint64_t>& order);
    /// Stops and joins the workers and gives back what was read and not
    /// taken.
    ~ReadAhead();

    /// The stat of entry `item`, which is now the search's current entry:
    /// made ahead, or now. Items are taken in order.
    EntryStat Take(size_t item);

    /// The search is over: the workers are joined now.
    void Stop();

    /// How many workers were started.
    int Workers() const { return static_cast<int>(threads_.size()); }

    /// The current entry's file, when it was read ahead, the path names it
    /// and it has not been taken yet: a new file object holding the bytes
    /// (its Fd() is -1). Null otherwise.
    OpenFile* TakeFile(const char* path);

    /// For the fork handlers: lock and unlock this read-ahead's state; in a
    /// forked child, give up the workers (they do not exist there).
    void LockForFork();
    void UnlockAfterFork(bool child);

private:
    struct Slot;

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    static void* WorkerMain(void* self);
    void Work();
    void ReadItem(size_t item, Slot& slot, ReadAheadRing* ring);
    void ReleaseCurrent();
    const char* NameAt(size_t item) const { return names_.data() + (order_[item] >> 8); }

    const int directoryFd_;
    const std::string prefix_;
    const std::vector<char>& names_;
    const std::vector<uint64_t>& order_;
    const size_t count_;

    std::mutex callerMutex_;        // the current item: Take, TakeFile
    std::mutex mutex_;              // sleeping and waking, the threads, a new ring
    std::condition_variable work_;  // workers wait for room in the window
    std::condition_variable done_;  // the caller waits for an item in hand
    std::unique_ptr<Slot[]> slots_;
    std::atomic<ReadAheadRing*> ring_{nullptr};
    std::vector<pthread_t> threads_;
    std::atomic<size_t> claimNext_{0};        // the first item no one has claimed
    std::atomic<int64_t> current_{-1};        // the item the caller took last
    std::atomic<int64_t> wakeAt_{INT64_MAX};  // the first sleeping worker wants current_ here
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    bool registered_ = false;            // workers were wanted and their state made
    std::atomic<bool> readFiles_{true};  // whether workers read, or only stat
    // The caller's, under callerMutex_: entries taken and asked for since
    // the last judgement, and whether the current one was asked for.
    int judged_ = 0;
    int asked_ = 0;
    bool currentAsked_ = false;
    std::atomic<bool> callerWaiting_{false};
};

/// Gives back a region of read bytes (a file taken from a read-ahead does,
/// once its last holder lets go).
void ReleaseReadAheadBytes(ReadAheadRing* ring, uint64_t start, size_t pages);

/// CreateFileA's way in: the file of a live search's current entry named by
/// the path, when it was read ahead; null otherwise (and at once when no
/// read-ahead is live).
OpenFile* TakeReadAheadFile(const char* path);

/// For tests and benchmarks: the number of workers each new search starts
/// (0: none), and -1 for the layer's own choice.
void SetReadAheadWorkersForTesting(int workers);

/// For tests: where a worker's step may be made to fail. The hook returns
/// an errno value to fail the step with, 0 to let it run; it may also change
/// the file (cut it short, remove it) before the step runs.
enum class ReadAheadStep { kOpen, kRead };
void SetReadAheadFaultForTesting(int (*hook)(ReadAheadStep step, const char* name));

}  // namespace platform
