// The address space that the views in flight may take at once, shared by
// the threads that map files: a 32-bit process has 2 GiB in all, and needs
// room for its records and its heap beside them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ViewBudget {
public:
    explicit ViewBudget(uint64_t bytes) : bytes_(bytes) {}

    /// Holds `bytes` of the budget from its making to its end; waits while
    /// they do not fit beside those held. A file alone always goes, however
    /// large.
    class Hold {
    public:
        /// `budget` may be null: nothing is held.
        Hold(ViewBudget* budget, uint64_t bytes);
        ~Hold();

    private:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        ViewBudget* budget_;
        uint64_t bytes_;
    };

private:
    ViewBudget(const ViewBudget&) = delete;
    ViewBudget& operator=(const ViewBudget&) = delete;

    const uint64_t bytes_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};
