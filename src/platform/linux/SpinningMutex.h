// A mutex for the view registry's short critical sections, which threads
// viewing files at once take twice a view: a thread that finds it held
// spins a little before it sleeps, as glibc's adaptive mutex does, so that
// a section of a few dozen nanoseconds costs no futex sleep and wake-up on
// either side. (The handle table does without: on its shards a plain mutex
// measured the same.)
#pragma once

#include <pthread.h>

namespace platform {

class SpinningMutex {
public:
    SpinningMutex() = default;
    ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace platform
