// The stats of a search's entries, made ahead: a few worker threads stat
// the entries the search will hand out next, in its order, so that the
// caller's FindNextFileA finds each entry's description ready. That is the
// search's own work (an NTFS directory hands out attributes, size and times
// with each name); no file is opened or read ahead, and nothing the caller
// does later is recognised here.
//
// What a caller sees does not change: an entry's description is a stat made
// for it, by a worker or, when none got there first, by the caller itself.
#pragma once

#include <sys/stat.h>

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

/// A stat made for one directory entry, the way the listing describes it.
struct EntryStat {
    enum Outcome { kKnown, kVanished, kUnknown };
    Outcome outcome = kUnknown;  ///< kUnknown: listed but not examinable
    struct stat info;            ///< for kKnown
};

/// Stats the entry as the listing does: a link counts as what it points to,
/// a dangling or looping one as itself.
EntryStat StatEntry(int directoryFd, const char* name);

/// The stats ahead of one search, from its start to its end.
class StatAhead {
public:
    /// The search's entries: names[order[i] >> 8] is the i-th name. Both
    /// vectors and the directory stay as they are while this lives. Workers
    /// start when there are enough entries to pay for them; none may start
    /// at all (then the caller stats every entry itself).
    StatAhead(int directoryFd, const std::vector<char>& names, const std::vector<uint64_t>& order);
    /// Stops and joins the workers.
    ~StatAhead();

    /// The stat of entry `item`, which is now the search's current entry:
    /// made ahead, or now. Items are taken in order, by one thread at a time.
    EntryStat Take(size_t item);

    /// The search is over: the workers are joined now.
    void Stop();

private:
    struct Slot;
    // What the workers sleep and wake on.
    struct Sync {
        std::mutex mutex;
        std::condition_variable work;  // workers wait for room in the window
        std::condition_variable done;  // the caller waits for an item in hand
    };

    StatAhead(const StatAhead&) = delete;
    StatAhead& operator=(const StatAhead&) = delete;

    static void* WorkerMain(void* self);
    void Work();
    const char* NameAt(size_t item) const { return names_.data() + (order_[item] >> 8); }

    const int directoryFd_;
    const std::vector<char>& names_;
    const std::vector<uint64_t>& order_;
    const size_t count_;

    std::unique_ptr<Sync> sync_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<pthread_t> threads_;
    bool listed_ = false;                     // in the list the process joins at exit
    std::atomic<size_t> claimNext_{0};        // the first item no one has claimed
    std::atomic<int64_t> current_{-1};        // the item the caller took last
    std::atomic<int64_t> wakeAt_{INT64_MAX};  // the first sleeping worker wants current_ here
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> callerWaiting_{false};
};

/// For tests and benchmarks: the number of workers each new search starts
/// (0: none), and -1 for the layer's own choice.
void SetStatAheadWorkersForTesting(int workers);

/// For tests: called by a worker before each stat it makes, with the
/// entry's name; it may change the entry (remove it, say) first.
void SetStatAheadHookForTesting(void (*hook)(const char* name));

}  // namespace platform
