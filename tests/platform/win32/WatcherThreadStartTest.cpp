// The test programs' start-up: GoogleTest's watcher of the main thread is up
// and past its own start before the first test, so a test that skips, fails
// or traces starts no thread that the process's end could catch half-started.
#include "WatcherThreadStart.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>: it needs its types.
#include <tlhelp32.h>

#include <set>
#include <thread>

namespace {

// A bound for waits on a thread's start, never reached when all is well.
const unsigned long kStartLimitMs = 60000;

/// The ids of this process's threads, as the system lists them: a thread is
/// there from its creation on, started or not.
std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE) << GetLastError();
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ids.insert(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

TEST(WatcherThreadStart, MainThreadsWatcherIsUpBeforeTheFirstTest) {
    EXPECT_TRUE(test::WatcherThreadStart::Up());
    // The main thread and its watcher at least.
    EXPECT_GE(ThreadsOfThisProcess().size(), 2u);
}

TEST(WatcherThreadStart, SkipsFailuresAndTracesOnTheMainThreadStartNoThread) {
    const std::set<DWORD> before = ThreadsOfThisProcess();
    const long attachedBefore = test::WatcherThreadStart::ThreadsAttached();
    {
        SCOPED_TRACE("a trace takes the per-thread trace stack");
        // An expected failure takes the per-thread result reporter.
        EXPECT_NONFATAL_FAILURE(ADD_FAILURE() << "expected", "expected");
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    EXPECT_EQ(test::WatcherThreadStart::ThreadsAttached(), attachedBefore);
}

// The count the start-up waits on sees GoogleTest's watchers: a new thread's
// first trace brings one up, which ends once that thread has; what the
// program does after its last test waits for that end.
TEST(WatcherThreadStart, AnotherThreadsWatcherAttachesAndEndsAfterIt) {
    const std::set<DWORD> before = ThreadsOfThisProcess();
    const long attachedBefore = test::WatcherThreadStart::ThreadsAttached();
    std::thread worker([] { SCOPED_TRACE("the worker's first per-thread value"); });
    worker.join();
    // The worker, then its watcher.
    EXPECT_TRUE(test::WatcherThreadStart::WaitForThreadsAttached(attachedBefore + 2, kStartLimitMs))
        << test::WatcherThreadStart::ThreadsAttached() - attachedBefore << " attached";
    EXPECT_TRUE(test::WatcherThreadStart::WaitForOtherThreadsToEnd(kStartLimitMs));
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

}  // namespace
