// A mutex for the layer's short critical sections (the handle table, the
// view registry, the small blocks), which threads opening files at once
// take several times a file: a thread that finds it held spins a little
// before it sleeps, as glibc's adaptive mutex does, so that a section of a
// few dozen nanoseconds costs no futex sleep and wake-up on either side.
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
