// Numbered pieces of work, made by one thread and taken by others: the
// maker publishes how many there are, a batch at a time, and each taker
// claims the next with one compare-and-swap. A taker with nothing to claim
// spins a while (kSpins looks), then sleeps until a batch comes. A taker may
// also be nudged out of its wait for work of another kind (SideChecks): it
// returns without a piece, told so.
//
// What the counts and flags are, and who writes them:
// - published_: the pieces made; the maker stores it (Publish, End).
// - ended_: no more pieces come; End sets it, under the lock.
// - claim_: the next piece to claim; takers advance it by compare-and-swap.
// - spinners_: takers looking for work without sleeping; each taker counts
//   itself in as its wait begins and out before it sleeps or returns.
// - sleepers_: takers that sleep, or are about to; a taker counts itself in
//   under the lock, before its last look at the work, and out after.
// - nudges_: nudges left; Nudge adds one, a waiting taker uses one up.
// - wakes_: wakes sent that no sleeper has taken up yet (under the lock), so
//   that no sleeper is sent two while another sleeps on unwoken.
//
// Who wakes whom:
// - Publish wakes one sleeper when no taker spins (a spinner takes the work
//   itself, which costs the maker no system call), or when more than a batch
//   waits unclaimed;
// - a woken taker that finds more than a batch waiting wakes the next, so
//   that one wake brings in as many takers as the work needs;
// - Nudge wakes one sleeper when no taker spins, as Publish does;
// - End wakes every sleeper.
//
// Why no wake-up is lost: a taker leaves `spinners_` and enters `sleepers_`
// before its last look at `published_`, `ended_` and `nudges_`, and the maker
// stores `published_` (or `nudges_`) before it reads either count, all
// sequentially consistent. So either the taker's look sees the new work, or
// the maker's read sees it spinning no more and sleeping, and wakes it. A
// sleeper holds the lock from its count in `sleepers_` through its look until
// it waits, and every wake takes the lock before it notifies: a wake meant
// for it comes once it waits, never between its look and its wait.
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
    // The counts and flags, as the head of this file says. Each group on a
    // cache line of its own: the maker's, the claims', the waiting takers', the nudges'.
    alignas(64) std::atomic<uint64_t> published_{0};
    std::atomic<bool> ended_{false};
    alignas(64) std::atomic<uint64_t> claim_{0};
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<int> spinners_{0};
    alignas(64) std::atomic<int> nudges_{0};
    int wakes_ = 0;
    std::mutex mutex_;
    std::condition_variable available_;
};
