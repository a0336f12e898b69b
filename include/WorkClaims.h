// Numbered pieces of work, made by one thread and taken by others: the
// maker publishes how many there are, a batch at a time, and each taker
// claims the next with one compare-and-swap. A taker with nothing to claim
// spins a while, then sleeps until a batch comes.
//
// Why no wake-up is lost: a taker leaves `spinners_` and counts itself in
// `sleepers_` before it reads `published_` again, and the maker stores
// `published_` before it reads either count, all sequentially consistent,
// so either the taker sees the work or the maker sees it spinning no more
// and sleeping. The maker wakes one sleeper when no taker spins (or more
// than a batch waits), under the lock the sleeper checks and waits under;
// a woken taker that finds more than a batch waiting wakes the next, so
// that one wake brings in the takers the work needs. `wakes_` counts the
// wakes on their way, so that no sleeper is sent two. End wakes every
// sleeper.
//
// A taker may also be nudged out of its wait for work of another kind
// (SideChecks): Nudge leaves a token and wakes a sleeper as Publish does, and
// a taker that takes the token returns without a piece, told so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WorkClaims {
public:
    /// `batch`: the pieces a woken taker leaves for itself before it wakes
    /// another. `onSleep`, when not null, is called by a taker as it is
    /// about to sleep (for tests).
    explicit WorkClaims(uint64_t batch, void (*onSleep)() = nullptr)
        : batch_(batch), onSleep_(onSleep) {}

    /// Publishes that `count` pieces have been made, and wakes a sleeper.
    void Publish(uint64_t count);
    /// Publishes the last count: no more pieces come. Every sleeper wakes.
    void End(uint64_t count);
    /// Claims the next piece published: false when there is none now and,
    /// with `waits`, none will come (after End). Without `waits` it never
    /// waits. `nudged`, when not null: a waiting taker also returns false,
    /// with *nudged true, when it takes a nudge (else *nudged is false).
    bool Claim(uint64_t* seq, bool waits, bool* nudged = nullptr);
    /// Leaves a nudge for a taker that waits for work (see Claim), and wakes
    /// one that sleeps when none spins.
    void Nudge();
    /// Whether more takers wait for work than there are nudges for them (a
    /// hint, read without order).
    bool HasIdleTakers() const {
        return spinners_.load(std::memory_order_relaxed) +
                   sleepers_.load(std::memory_order_relaxed) >
               nudges_.load(std::memory_order_relaxed);
    }

    /// Pieces claimed so far (some may be claims past the last published).
    uint64_t Claimed() const { return claim_.load(std::memory_order_relaxed); }
    uint64_t Published() const { return published_.load(std::memory_order_relaxed); }

private:
    WorkClaims(const WorkClaims&) = delete;
    WorkClaims& operator=(const WorkClaims&) = delete;

    void WakeSleeper();
    /// Uses up a nudge, if one is left.
    bool UseNudge();

    const uint64_t batch_;
    void (*const onSleep_)();
    alignas(64) std::atomic<uint64_t> published_{0};
    std::atomic<bool> ended_{false};
    alignas(64) std::atomic<uint64_t> claim_{0};
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<int> spinners_{0};            // takers looking for work without sleeping
    alignas(64) std::atomic<int> nudges_{0};  // nudges left for takers
    int wakes_ = 0;  // wakes sent to sleepers not yet taken up (under the lock)
    std::mutex mutex_;
    std::condition_variable available_;
};
