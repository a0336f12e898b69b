#include "WatcherThreadStart.h"

#include <gtest/gtest.h>
#include <windows.h>

// After <windows.h>: it needs its types.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace test {
namespace {

std::atomic<long> g_attached{0};
// The ids of the first threads to attach, in order: enough for the start-up,
// which looks for the few threads it made.
const long kKeptIds = 256;
std::atomic<DWORD> g_attachedIds[kKeptIds];
// Set on every attach; whoever waits re-reads the count.
std::atomic<HANDLE> g_attachEvent{nullptr};
std::atomic<bool> g_up{false};
// The main thread and the watcher threads its start-up made, which stay.
DWORD g_mainThread = 0;
std::vector<DWORD>* g_mainWatchers = nullptr;

// Far longer than any start takes, even on a loaded machine; a program that
// waits this long has no watcher coming and says so.
const DWORD kStartLimitMs = 120000;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) {
        return;
    }
    const long index = g_attached.fetch_add(1);
    if (index < kKeptIds) {
        g_attachedIds[index].store(GetCurrentThreadId());
    }
    HANDLE event = g_attachEvent.load();
    if (event != nullptr) {
        SetEvent(event);
    }
}

HANDLE AttachEvent() {
    HANDLE event = g_attachEvent.load();
    if (event == nullptr) {
        HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (made == nullptr) {
            return nullptr;
        }
        if (!g_attachEvent.compare_exchange_strong(event, made)) {
            CloseHandle(made);
        } else {
            event = made;
        }
    }
    return event;
}

/// Waits until `done()` holds, re-checking on each attach.
template <typename Done>
bool WaitUntil(Done done, DWORD milliseconds) {
    HANDLE event = AttachEvent();
    if (event == nullptr) {
        return false;
    }
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds ||
            WaitForSingleObject(event, milliseconds - spent) == WAIT_FAILED) {
            return done();
        }
    }
    return true;
}

bool WaitForAttached(long count, DWORD milliseconds) {
    return WaitUntil([count] { return g_attached.load() >= count; }, milliseconds);
}

bool Attached(DWORD id) {
    const long kept = std::min(g_attached.load(), kKeptIds);
    for (long i = 0; i < kept; ++i) {
        if (g_attachedIds[i].load() == id) {
            return true;
        }
    }
    return false;
}

/// This process's threads as the system lists them, sorted; a thread is
/// there from its creation on, started or not. False when it cannot list.
bool ThreadsOfThisProcess(std::vector<DWORD>* ids) {
    ids->clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ids->push_back(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    std::sort(ids->begin(), ids->end());
    return true;
}

/// Takes a per-thread value on this thread and waits until each thread that
/// appeared meanwhile, which is its watcher, has attached. When the threads
/// cannot be listed, the first attach after the value stands for the
/// watcher's.
bool StartWatcherOfThisThread() {
    const long before = g_attached.load();
    std::vector<DWORD> old;
    const bool listed = ThreadsOfThisProcess(&old);
    if (AttachEvent() == nullptr) {
        return false;
    }
    {
        ::testing::internal::ThreadLocal<int> value;
        value.get();
    }
    std::vector<DWORD> now;
    if (!listed || !ThreadsOfThisProcess(&now)) {
        return WaitForAttached(before + 1, kStartLimitMs);
    }
    std::vector<DWORD>* started = new std::vector<DWORD>;
    std::set_difference(now.begin(), now.end(), old.begin(), old.end(),
                        std::back_inserter(*started));
    g_mainWatchers = started;
    auto allAttached = [started] {
        return std::all_of(started->begin(), started->end(), Attached);
    };
    return WaitUntil(allAttached, kStartLimitMs);
}

bool OtherThreadsEnd(DWORD milliseconds) {
    std::vector<DWORD> now;
    // Without the start-up's list the main thread's watcher cannot be told
    // from the rest, and it never ends before the process.
    if (g_mainWatchers == nullptr || !ThreadsOfThisProcess(&now)) {
        return false;
    }
    const DWORD start = GetTickCount();
    bool ended = true;
    for (DWORD id : now) {
        if (id == g_mainThread || id == GetCurrentThreadId() ||
            (g_mainWatchers != nullptr && std::find(g_mainWatchers->begin(), g_mainWatchers->end(),
                                                    id) != g_mainWatchers->end())) {
            continue;
        }
        // A thread that is gone already cannot be opened.
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
        if (thread == nullptr) {
            continue;
        }
        const DWORD spent = GetTickCount() - start;
        ended = ended && spent < milliseconds &&
                WaitForSingleObject(thread, milliseconds - spent) == WAIT_OBJECT_0;
        CloseHandle(thread);
    }
    return ended;
}

// Far longer than a watcher takes to end once its thread has.
const DWORD kEndLimitMs = 60000;

// After the last test: the watchers of threads that have ended end too, so
// the process ends with none of them on its way out.
class OtherThreadsEnded : public ::testing::Environment {
public:
    void TearDown() override {
        if (!OtherThreadsEnd(kEndLimitMs)) {
            std::fprintf(stderr, "A thread other than GoogleTest's watcher is still running\n");
            std::fflush(stderr);
        }
    }
};

// Runs in the main thread before main, like GoogleTest's own registrations.
// The first per-thread value a thread takes starts its watcher; the value
// goes, the watcher and the thread's entry stay, so no later skip, failure
// or trace on this thread starts another.
struct StartWatcher {
    StartWatcher() {
        g_mainThread = GetCurrentThreadId();
        if (StartWatcherOfThisThread()) {
            g_up.store(true);
            // GoogleTest owns it from here.
            ::testing::AddGlobalTestEnvironment(new OtherThreadsEnded);
            return;
        }
        std::fprintf(stderr, "GoogleTest's thread watcher did not start (error %lu)\n",
                     GetLastError());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
} g_startWatcher;

}  // namespace

bool WatcherThreadStart::Up() { return g_up.load(); }

long WatcherThreadStart::ThreadsAttached() { return g_attached.load(); }

bool WatcherThreadStart::WaitForThreadsAttached(long count, unsigned long milliseconds) {
    return WaitForAttached(count, milliseconds);
}

bool WatcherThreadStart::WaitForOtherThreadsToEnd(unsigned long milliseconds) {
    return OtherThreadsEnd(milliseconds);
}

}  // namespace test

// The loader calls the image's TLS callbacks on each thread's attach, in that
// thread, once its start-up is done; the C runtime collects the pointers
// placed between its own .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((used, section(".CRT$XLM")))
const PIMAGE_TLS_CALLBACK diglist_watcher_thread_attach = test::OnThreadEvent;
