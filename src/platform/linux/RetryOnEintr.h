// A system call that a signal may interrupt before it does anything, made
// again until it is not.
#pragma once

#include <cerrno>

namespace platform {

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

}  // namespace platform
