// GoogleTest's Windows side watches every thread that holds one of its
// per-thread values (a skip, a failure, a trace) from a thread of its own,
// started the first time the thread takes one, which ends soon after the
// thread it watches. Under Wine a process that ends while a thread is still
// starting or ending can be killed instead of exiting. So each test program
// starts the main thread's watcher before its first test and waits until that
// thread runs code of this image, and after its last test waits until every
// other thread but that watcher has ended.
#pragma once

namespace test {

/// What the start-up did, for the test that checks it.
class WatcherThreadStart {
public:
    /// True once the main thread's watcher has run this image's
    /// thread-attach callback, which the start-up waits for before main.
    static bool Up();
    /// How many threads have run the image's thread-attach callback since the
    /// process began: each thread does once it is fully started.
    static long ThreadsAttached();
    /// Waits until ThreadsAttached() reaches `count`, for at most `milliseconds`;
    /// false when it did not.
    static bool WaitForThreadsAttached(long count, unsigned long milliseconds);
    /// Waits, for at most `milliseconds` in all, until no thread is left in
    /// the process but the main thread and its watcher; false when one is.
    /// The program does this after its last test.
    static bool WaitForOtherThreadsToEnd(unsigned long milliseconds);
};

}  // namespace test
