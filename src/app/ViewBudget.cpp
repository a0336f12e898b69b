/*
 * Limits the bytes held at once: making a Hold blocks until its bytes fit, and destroying it gives
 * them back.
 */
#include "ViewBudget.h"

ViewBudget::Hold::Hold(ViewBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
    if (budget_ == nullptr || bytes_ == 0) {
        budget_ = nullptr;
        return;
    }
    std::unique_lock<std::mutex> lock(budget_->mutex_);
    // A hold larger than the whole budget gets in once nothing else is held, instead of waiting
    // forever.
    budget_->released_.wait(
        lock, [this] { return budget_->held_ == 0 || budget_->held_ + bytes_ <= budget_->bytes_; });
    budget_->held_ += bytes_;
}

ViewBudget::Hold::~Hold() {
    if (budget_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(budget_->mutex_);
        budget_->held_ -= bytes_;
    }
    // Waiters need different amounts, so all of them look again.
    budget_->released_.notify_all();
}
