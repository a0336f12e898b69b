// A file shrunk by another process while it is mapped makes reads past its
// new end raise SIGBUS. The guard turns that fault, and only that one, into
// a failed read, so one changing file cannot end the whole run.
#include <csetjmp>
#include <csignal>
#include <cstdint>

#include "LastError.h"
#include "Platform.h"

namespace platform {

namespace {

// Thread-local, so a fault is caught only by the reading thread's guard, and
// only within its view.
thread_local sigjmp_buf t_escape;
thread_local volatile sig_atomic_t t_armed = 0;
thread_local const volatile char* t_begin = nullptr;
thread_local uint64_t t_length = 0;

void OnBusError(int signal, siginfo_t* info, void*) {
    const char* address = static_cast<const char*>(info->si_addr);
    if (t_armed != 0 && address >= t_begin && static_cast<uint64_t>(address - t_begin) < t_length) {
        t_armed = 0;
        siglongjmp(t_escape, 1);
    }
    // Not ours: the default action, once the faulting instruction runs
    // again (or now, for a signal that was sent rather than raised).
    std::signal(signal, SIG_DFL);
    if (info->si_code <= 0) {
        raise(signal);
    }
}

/// Whether the handler is in place: installed once, by whichever thread
/// reads first.
bool Installed() {
    static const bool installed = [] {
        ErrnoGuard keepErrno;
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        // SA_NODEFER leaves SIGBUS unblocked after the jump, so the jump point
        // need not save the signal mask (which would cost a system call a file).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

bool RunGuardedRead(const void* begin, uint64_t length, void (*work)(void*), void* context) {
    if (!Installed()) {
        work(context);
        return true;
    }
    t_begin = static_cast<const volatile char*>(begin);
    t_length = length;
    if (sigsetjmp(t_escape, 0) != 0) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    t_armed = 1;
    work(context);
    t_armed = 0;
    return true;
}

}  // namespace platform
