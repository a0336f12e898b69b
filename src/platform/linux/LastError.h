// The layer's side of errno and the Win32 last-error code: errno kept across
// an entry point, retried after EINTR, and translated.
#pragma once

#include <cerrno>

#include "Win32Api.h"

namespace platform {

/// Saves errno on construction and puts it back on destruction. Every Win32
/// entry point of this layer holds one, because the real API never touches
/// errno and callers (perror after a failed call, for one) rely on that.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }

private:
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

    int saved_;
};

/// Calls `call` again for as long as it fails (a negative result) with
/// EINTR; returns the last call's result, with its errno.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

/// The Win32 error code that stands for an errno value (ERROR_GEN_FAILURE
/// for one unknown): the one place where errno meets Win32 numbering.
DWORD ErrorFromErrno(int error);

/// Sets the calling thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

}  // namespace platform
