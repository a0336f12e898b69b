// Keeps the C library's errno as the caller left it across one entry point.
#pragma once

#include <cerrno>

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

}  // namespace platform
