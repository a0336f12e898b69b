// The collision checks of large files' pieces, handed from the threads that digest the files
// to threads that have nothing else to do. A digesting thread's engine compresses a piece
// without checking it (Sha1::UpdateUnchecked) and its SidePieces hand the piece's check here;
// a helper runs it while the digest goes on, and the digesting thread reads the verdict
// before the piece's bytes are unmapped. A piece no helper has taken yet its owner may take
// back and check itself, so that no owner waits on a helper that is busy elsewhere.
//
// Who helps:
// - a thread of the pool whose work has run out, in Serve: each thread that may hand pieces in
//   is enlisted first, and Serve helps until no enlisted thread is left working, when no piece
//   can come any more;
// - a thread that waits for something of its own, in ServeUntil, until it has come: Wake tells
//   it to look again;
// - a thread that waits for work in the pool's WorkClaims, which is nudged out of its wait for
//   a piece and checks what is queued (RunQueued) before it goes back to its claims.
//
// Everything a piece's check reads is written before the piece is queued, and its verdict
// before it is marked done, each under the one lock, which the other side takes to see them.
// Waits: a helper counts itself idle and waits on `work_` under the lock after it has looked
// at the queue and at what it waits for; Hand queues under the lock and wakes one if one is
// idle, and Wake and the last Serve take the lock before they wake them all. An owner waits on
// `done_` under the lock for its piece's state, which the helper sets under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Sha1PieceCheck.h"

class WorkClaims;

class SideChecks {
public:
    /// One piece's check, as its owner's ring holds it.
    struct Piece {
        enum State { kFree, kQueued, kTaken, kDone };
        Sha1PieceCheck check;
        State state = kFree;    ///< under the lock while handed in
        bool found = false;     ///< the verdict, once done
        bool faulted = false;   ///< the check's read of the piece faulted, once done
        Piece* next = nullptr;  ///< the queue's link
    };

    /// `claims`: where the pool's threads wait for work of their own, to be nudged out of it
    /// for a piece; null: none is.
    explicit SideChecks(WorkClaims* claims = nullptr) : claims_(claims) {}

    /// Counts one more thread that may hand pieces in, before it starts its work.
    void Enlist();
    /// Uncounts an enlisted thread that never started.
    void Leave();
    /// The calling thread, enlisted, hands no more pieces in: it checks those that others
    /// hand in until no enlisted thread is left working, then returns.
    void Serve();
    /// Checks pieces handed in until `until` is true; Wake makes it look again.
    void ServeUntil(const std::atomic<bool>& until);
    /// Has every thread in ServeUntil look again at what it waits for.
    void Wake();
    /// Checks the pieces queued now, on the calling thread: for a thread nudged out of its
    /// wait for work, which then goes back to its claims.
    void RunQueued();

    /// Runs a check where a fault in reading its bytes (a file cut short under its view) gives
    /// false, with the last error ERROR_READ_FAULT; else its verdict is in `*found`.
    static bool RunGuarded(const Sha1PieceCheck& check, bool* found);

    /// Whether a helper is there for one more piece now: a hint, which Hand settles.
    bool HasHelpers() const;
    /// Queues a piece whose check is made for a helper: false, and the piece not queued, when
    /// there is none.
    bool Hand(Piece* piece);
    /// Takes a piece back from the queue if no helper has taken it yet: true then. Else a
    /// helper checks it, or has.
    bool TakeBack(Piece* piece);
    /// Whether a piece that a helper took is checked (waiting for that when `wait`); the
    /// owner may read its verdict then.
    bool Done(Piece* piece, bool wait);

    /// For tests: called on the owner as it is about to hand a piece to a helper and as it
    /// has, on a helper as it is about to read a piece's bytes, and on the owner as it begins
    /// to settle a window's pieces (with no piece).
    enum WatchPoint { kHanding, kHanded, kCheckBegins, kSettles };
    typedef void (*Watch)(WatchPoint point, const Sha1PieceCheck* check);
    static void WatchForTesting(Watch watch);  // null: none
    /// Calls the tests' watch, if there is one.
    static void Watched(WatchPoint point, const Sha1PieceCheck* check);

private:
    SideChecks(const SideChecks&) = delete;
    SideChecks& operator=(const SideChecks&) = delete;

    /// Checks the queued pieces, then waits for more, until `enough()` (under the lock).
    template <typename Enough>
    void Help(Enough enough);
    /// Runs the first queued piece's check, if there is one: false when there is none. Takes
    /// the lock that `lock` holds and gives it back.
    bool CheckFirst(std::unique_lock<std::mutex>& lock);

    WorkClaims* const claims_;
    std::mutex mutex_;
    std::condition_variable work_;  // helpers wait for pieces, or their end
    std::condition_variable done_;  // owners wait for their pieces
    Piece* head_ = nullptr;         // the queue, oldest first
    Piece* tail_ = nullptr;
    int working_ = 0;              // enlisted threads not yet in Serve
    int idle_ = 0;                 // helpers waiting on work_
    std::atomic<int> helpers_{0};  // threads in Serve or ServeUntil (changed under the lock)
};
