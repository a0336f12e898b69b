#include "WorkClaims.h"

#include "Platform.h"

namespace {

// How often a taker with nothing to claim looks again before it sleeps,
// pausing between looks: some tens of microseconds (a pause is 10 to 40 ns
// on recent cores), about what the maker takes for a batch, and no system
// call.
const int kSpins = 1024;

}  // namespace

void WorkClaims::Publish(uint64_t count) {
    published_.store(count);
    if ((spinners_.load() == 0 || count - claim_.load(std::memory_order_relaxed) > batch_) &&
        sleepers_.load() > 0) {
        WakeSleeper();
    }
}

void WorkClaims::End(uint64_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        published_.store(count);
        ended_.store(true);
    }
    available_.notify_all();
}

void WorkClaims::WakeSleeper() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sleepers_.load(std::memory_order_relaxed) <= wakes_) {
            return;  // every sleeper has a wake on its way
        }
        ++wakes_;
    }
    available_.notify_one();
}

void WorkClaims::Nudge() {
    nudges_.fetch_add(1);
    if (spinners_.load() == 0 && sleepers_.load() > 0) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        available_.notify_one();
    }
}

bool WorkClaims::UseNudge() {
    int nudges = nudges_.load(std::memory_order_relaxed);
    while (nudges > 0) {
        if (nudges_.compare_exchange_weak(nudges, nudges - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

bool WorkClaims::Claim(uint64_t* seq, bool waits, bool* nudged) {
    if (nudged != nullptr) {
        *nudged = false;
    }
    int spins = 0;
    bool spinning = false;
    for (;;) {
        uint64_t claimed = claim_.load(std::memory_order_relaxed);
        while (claimed < published_.load(std::memory_order_acquire)) {
            if (claim_.compare_exchange_weak(claimed, claimed + 1, std::memory_order_relaxed)) {
                if (spinning) {
                    spinners_.fetch_sub(1, std::memory_order_relaxed);
                }
                *seq = claimed;
                return true;
            }
        }
        if (ended_.load(std::memory_order_acquire)) {
            if (claimed < published_.load(std::memory_order_acquire)) {
                continue;  // published just before the end
            }
            if (spinning) {
                spinners_.fetch_sub(1, std::memory_order_relaxed);
            }
            return false;
        }
        if (!waits) {
            return false;
        }
        // Nudges are looked for as a wait begins and after each sleep, which a nudge left
        // keeps from starting, not at each spin: they come a piece of a MiB apart.
        if (nudged != nullptr && spins == 0 && UseNudge()) {
            if (spinning) {
                spinners_.fetch_sub(1, std::memory_order_relaxed);
            }
            *nudged = true;
            return false;
        }
        if (!spinning) {
            spinning = true;
            spinners_.fetch_add(1);
        }
        if (++spins < kSpins) {
            YieldProcessor();
            continue;
        }
        spins = 0;
        // Out of the spinners, into the sleepers, then the last look: the
        // order the head of WorkClaims.h says no wake-up is lost by.
        spinning = false;
        spinners_.fetch_sub(1);
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1);
        while (claim_.load() >= published_.load() && !ended_.load() &&
               (nudged == nullptr || nudges_.load() == 0)) {
            if (onSleep_ != nullptr) {
                onSleep_();
            }
            available_.wait(lock);
            if (wakes_ > 0) {
                --wakes_;
            }
        }
        sleepers_.fetch_sub(1);
        lock.unlock();
        if (published_.load(std::memory_order_relaxed) - claim_.load(std::memory_order_relaxed) >
                batch_ &&
            sleepers_.load(std::memory_order_relaxed) > 0) {
            WakeSleeper();
        }
    }
}
