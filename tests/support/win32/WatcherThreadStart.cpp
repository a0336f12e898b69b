#include "WatcherThreadStart.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace test {
namespace {

std::atomic<long> g_attached{0};
// Set on every attach; whoever waits re-reads the count.
std::atomic<HANDLE> g_attachEvent{nullptr};
std::atomic<bool> g_up{false};

// Far longer than any start takes, even on a loaded machine; a program that
// waits this long has no watcher coming and says so.
const DWORD kStartLimitMs = 120000;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) {
        return;
    }
    g_attached.fetch_add(1);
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

bool WaitForAttached(long count, DWORD milliseconds) {
    HANDLE event = AttachEvent();
    if (event == nullptr) {
        return false;
    }
    const DWORD start = GetTickCount();
    while (g_attached.load() < count) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds ||
            WaitForSingleObject(event, milliseconds - spent) == WAIT_FAILED) {
            return g_attached.load() >= count;
        }
    }
    return true;
}

// Runs in the main thread before main, like GoogleTest's own registrations.
// The first per-thread value a thread takes starts its watcher; the value
// goes, the watcher and the thread's entry stay, so no later skip, failure
// or trace on this thread starts another.
struct StartWatcher {
    StartWatcher() {
        const long before = g_attached.load();
        if (AttachEvent() != nullptr) {
            ::testing::internal::ThreadLocal<int> value;
            value.get();
            if (WaitForAttached(before + 1, kStartLimitMs)) {
                g_up.store(true);
                return;
            }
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

}  // namespace test

// The loader calls the image's TLS callbacks on each thread's attach, in that
// thread, once its start-up is done; the C runtime collects the pointers
// placed between its own .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((used, section(".CRT$XLM")))
const PIMAGE_TLS_CALLBACK diglist_watcher_thread_attach = test::OnThreadEvent;
