// The time a progress line goes by: the steady clock in a run; in the tests
// one of their own, which moves only as they say, so that they know to the
// tick when the line was drawn, however loaded the machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ProgressClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ProgressClock() = default;

    /// The time now.
    virtual TimePoint Now() = 0;
    /// Returns once Now() has reached `until`, or once `wake` is notified
    /// with `stopping` true; `lock`, held, is released meanwhile.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           const bool& stopping, TimePoint until) = 0;
};
