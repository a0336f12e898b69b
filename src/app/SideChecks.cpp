/*
 * Lets threads with spare time run piece checks for the threads that own the pieces. An owner
 * queues a piece with Hand, a helper takes the oldest in CheckFirst, and the owner collects the
 * result with Done or withdraws the piece with TakeBack. A piece goes from free to queued, taken,
 * done and back to free, with its state and the queue guarded by mutex_. The queue links the
 * owner's own pieces, so each must stay alive until Done or TakeBack returns true.
 */
#include "SideChecks.h"

#include <cerrno>

#include "Platform.h"
#include "WorkClaims.h"

namespace {

std::atomic<SideChecks::Watch> g_watch{nullptr};

struct CheckJob {
    const Sha1PieceCheck* check;
    bool found;
};

void RunCheckJob(void* context) {
    CheckJob* job = static_cast<CheckJob*>(context);
    job->found = job->check->Run();
}

}  // namespace

void SideChecks::WatchForTesting(Watch watch) { g_watch = watch; }

void SideChecks::Watched(WatchPoint point, const Sha1PieceCheck* check) {
    const Watch watch = g_watch.load(std::memory_order_relaxed);
    if (watch != nullptr) {
        watch(point, check);
    }
}

// Returns whether the bytes could be read; *found is true only if they could and the check found
// something.
bool SideChecks::RunGuarded(const Sha1PieceCheck& check, bool* found) {
    CheckJob job = {&check, false};
    const bool read = platform::RunGuardedRead(check.Data(), check.Length(), RunCheckJob, &job);
    *found = read && job.found;
    return read;
}

void SideChecks::Enlist() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++working_;
}

void SideChecks::Leave() {
    bool last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --working_ == 0;
    }
    if (last) {
        work_.notify_all();
    }
}

// Leaves the working count before helping: a thread still counted would wait for itself, and the
// count would not reach 0. Each Serve therefore needs an earlier Enlist.
void SideChecks::Serve() {
    Leave();
    Help([this] { return working_ == 0; });
}

void SideChecks::ServeUntil(const std::atomic<bool>& until) {
    Help([&until] { return until.load(); });
}

// The condition must be set before this call. Passing through the mutex ensures that a helper
// which saw the old value is already waiting, so the notification cannot slip in between its test
// and its wait.
void SideChecks::Wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    work_.notify_all();
}

// Empties the queue without counting as a helper, so Hand does not rely on this thread.
void SideChecks::RunQueued() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (CheckFirst(lock)) {
    }
}

// The queue is emptied before enough() is asked, so no queued piece is left behind on leaving.
// Both are tried again after every wake, which makes spurious ones harmless.
template <typename Enough>
void SideChecks::Help(Enough enough) {
    std::unique_lock<std::mutex> lock(mutex_);
    helpers_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        if (CheckFirst(lock)) {
            continue;
        }
        if (enough()) {
            break;
        }
        ++idle_;
        work_.wait(lock);
        --idle_;
    }
    helpers_.fetch_sub(1, std::memory_order_relaxed);
}

// Called with the lock held and returns with it held, but drops it during the check so that owners
// and other helpers can go on.
bool SideChecks::CheckFirst(std::unique_lock<std::mutex>& lock) {
    Piece* piece = head_;
    if (piece == nullptr) {
        return false;
    }
    head_ = piece->next;
    if (head_ == nullptr) {
        tail_ = nullptr;
    }
    piece->state = Piece::kTaken;
    lock.unlock();
    // The owner's bytes are read where a file cut short under them gives a failed read, as the
    // owner's own reads do; the helper's own last error and errno stay as they were.
    const DWORD lastError = GetLastError();
    const int savedErrno = errno;
    Watched(kCheckBegins, &piece->check);
    bool found = false;
    const bool read = RunGuarded(piece->check, &found);
    SetLastError(lastError);
    errno = savedErrno;
    lock.lock();
    piece->found = found;
    piece->faulted = !read;
    piece->state = Piece::kDone;
    done_.notify_all();
    return true;
}

// Read without the mutex, so the answer is only a hint; Hand tests again under it.
bool SideChecks::HasHelpers() const {
    return helpers_.load(std::memory_order_relaxed) > 0 ||
           (claims_ != nullptr && claims_->HasIdleTakers());
}

// False means the piece was not queued and its check stays with the owner.
bool SideChecks::Hand(Piece* piece) {
    Watched(kHanding, &piece->check);
    bool wake;
    bool nudge = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A helper busy with another piece comes to this one soon enough: its owner takes it
        // back should the ring fill first.
        if (helpers_.load(std::memory_order_relaxed) > 0) {
            wake = idle_ > 0;
        } else if (claims_ != nullptr && claims_->HasIdleTakers()) {
            wake = false;
            nudge = true;
        } else {
            return false;
        }
        piece->state = Piece::kQueued;
        piece->next = nullptr;
        (tail_ != nullptr ? tail_->next : head_) = piece;
        tail_ = piece;
    }
    if (wake) {
        work_.notify_one();
    } else if (nudge) {
        claims_->Nudge();
    }
    Watched(kHanded, &piece->check);
    return true;
}

// False once a helper has taken the piece; the owner must then use Done before reusing it.
bool SideChecks::TakeBack(Piece* piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (piece->state != Piece::kQueued) {
        return false;
    }
    Piece** link = &head_;
    Piece* before = nullptr;
    while (*link != piece) {
        before = *link;
        link = &before->next;
    }
    *link = piece->next;
    if (tail_ == piece) {
        tail_ = before;
    }
    piece->state = Piece::kFree;
    return true;
}

// A true result frees the piece, so waiting on it again without another Hand would not end.
bool SideChecks::Done(Piece* piece, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) {
        done_.wait(lock, [piece] { return piece->state == Piece::kDone; });
    }
    if (piece->state != Piece::kDone) {
        return false;
    }
    piece->state = Piece::kFree;
    return true;
}
