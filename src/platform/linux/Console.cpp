// The console model: standard output and standard error in text mode.
//
// Both streams are replaced by glibc cookie streams over descriptors 1 and 2
// whose write function turns every line feed into CR LF, as a Windows
// text-mode stream does, so the tool's output is the same bytes everywhere.
// C++ iostreams keep writing through the original streams, untranslated; the
// tool uses C stdio only.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ErrnoGuard.h"
#include "LastError.h"
#include "Platform.h"

namespace {

constexpr size_t kPipeBufferSize = 64 * 1024;

// Writes all of the bytes, across partial writes, interruptions and a
// descriptor that someone made non-blocking. False on a write error.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

// A write that failed: errno says why, and the stream's error flag is set;
// the last error says it too, as a failed write of the Win32 C runtime does,
// so the caller can report the system's message for it.
ssize_t Failed() {
    platform::SetLastErrorFromErrno(errno);
    return -1;
}

ssize_t TextModeWrite(void* cookie, const char* buffer, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    const int savedErrno = errno;
    // Translated in chunks through a small staging area, a run between line
    // feeds at a time; each line feed takes two places.
    char staging[4096];
    size_t used = 0;
    const char* at = buffer;
    const char* const end = buffer + size;
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
        const char* runEnd = found != nullptr ? static_cast<const char*>(found) : end;
        while (at < runEnd) {
            if (used == sizeof staging) {
                if (!WriteAll(fd, staging, used)) {
                    return Failed();
                }
                used = 0;
            }
            const size_t room = sizeof staging - used;
            const size_t run = static_cast<size_t>(runEnd - at);
            const size_t piece = run < room ? run : room;
            std::memcpy(staging + used, at, piece);
            used += piece;
            at += piece;
        }
        if (found != nullptr) {
            if (used > sizeof staging - 2) {
                if (!WriteAll(fd, staging, used)) {
                    return Failed();
                }
                used = 0;
            }
            staging[used++] = '\r';
            staging[used++] = '\n';
            ++at;
        }
    }
    if (used > 0 && !WriteAll(fd, staging, used)) {
        return Failed();
    }
    errno = savedErrno;  // a retried EINTR or EAGAIN is no news to the caller
    return static_cast<ssize_t>(size);
}

// A text-mode stream over the descriptor, or null when glibc cannot make one.
FILE* OpenTextStream(int fd) {
    cookie_io_functions_t functions = {};
    functions.write = TextModeWrite;
    // No close function: descriptors 1 and 2 stay open for whoever else
    // holds them.
    return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", functions);
}

void InstallTextStreams() {
    FILE* output = OpenTextStream(STDOUT_FILENO);
    FILE* error = OpenTextStream(STDERR_FILENO);
    if (output != nullptr) {
        fflush(stdout);  // what was written before keeps its place
        if (isatty(STDOUT_FILENO)) {
            setvbuf(output, nullptr, _IOLBF, BUFSIZ);
        } else {
            setvbuf(output, nullptr, _IOFBF, kPipeBufferSize);
        }
        stdout = output;
    }
    if (error != nullptr) {
        fflush(stderr);
        setvbuf(error, nullptr, _IONBF, 0);
        stderr = error;
    }
    // glibc's exit flushes every open stream, the cookie streams included,
    // so a redirected report reaches its file when main returns.
}

// Back to the row's start, and the screen cleared from there on: the
// status line's rows, since nothing is written after it.
const char kClearStatus[] = "\r\x1b[J";

// Async-signal-safe: two system calls.
bool InForeground(int fd) {
    const pid_t group = tcgetpgrp(fd);
    // No terminal, or not the process's controlling one: no shell shares it.
    return group < 0 || group == getpgrp();
}

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
const size_t kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];

// What the handler reads; the rest is the installing thread's alone.
std::atomic<const std::atomic<size_t>*> g_interruptShown{nullptr};
struct sigaction g_before[kInterruptCount];
bool g_installed[kInterruptCount];

void ClearOnInterrupt(int number) {
    const int savedErrno = errno;
    const std::atomic<size_t>* shown = g_interruptShown.load();
    if (shown != nullptr && shown->load() > 0 && InForeground(STDERR_FILENO)) {
        // Past the stream, whose lock the interrupted thread may hold.
        if (write(STDERR_FILENO, kClearStatus, sizeof kClearStatus - 1) < 0) {
            // Nothing more can be done for the screen on the way out.
        }
    }
    // The default action is back (SA_RESETHAND) and the signal is not held
    // while handled (SA_NODEFER): raised again, it ends the process here.
    raise(number);
    errno = savedErrno;
}

}  // namespace

namespace platform {

bool WriteStatusLine(const char* text, size_t size, size_t) {
    const size_t prefix = sizeof kClearStatus - 1;
    char line[prefix + 256 + 1];
    if (size == 0) {
        return WriteError(kClearStatus, prefix);
    }
    if (size > sizeof line - prefix - 1) {
        return WriteError(kClearStatus, prefix) && WriteError(text, size) && WriteError("\r", 1);
    }
    // One write, so that the terminal never shows the rows cleared alone.
    std::memcpy(line, kClearStatus, prefix);
    std::memcpy(line + prefix, text, size);
    line[prefix + size] = '\r';
    return WriteError(line, prefix + size + 1);
}

bool StatusLineInForeground() {
    ErrnoGuard errnoGuard;
    return InForeground(STDERR_FILENO);
}

void ClearStatusLineOnInterrupt(const std::atomic<size_t>* shown) {
    ErrnoGuard errnoGuard;
    if (shown == nullptr) {
        for (size_t i = 0; i < kInterruptCount; ++i) {
            if (g_installed[i]) {
                sigaction(kInterrupts[i], &g_before[i], nullptr);
                g_installed[i] = false;
            }
        }
        g_interruptShown.store(nullptr);
        return;
    }
    g_interruptShown.store(shown);
    struct sigaction clear = {};
    clear.sa_handler = ClearOnInterrupt;
    clear.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&clear.sa_mask);
    for (size_t i = 0; i < kInterruptCount; ++i) {
        if (g_installed[i]) {
            continue;
        }
        // An ignored signal stays ignored (nohup, a shell's background job),
        // and a handler someone else set is theirs.
        const bool untouched = sigaction(kInterrupts[i], nullptr, &g_before[i]) == 0 &&
                               (g_before[i].sa_flags & SA_SIGINFO) == 0 &&
                               g_before[i].sa_handler == SIG_DFL;
        g_installed[i] = untouched && sigaction(kInterrupts[i], &clear, nullptr) == 0;
    }
}

size_t TerminalColumns(std::FILE* stream) {
    ErrnoGuard errnoGuard;
    const int fd = stream == stdout ? STDOUT_FILENO : stream == stderr ? STDERR_FILENO : -1;
    if (fd < 0 || !isatty(fd)) {
        return 0;
    }
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

void StartConsole() {
    ErrnoGuard errnoGuard;
    static std::once_flag once;
    std::call_once(once, [] {
        // Each thread that allocates would otherwise get a heap of its own,
        // 64 MiB of address space apiece, which a lowered address-space
        // limit cannot spare beside the views; the threads allocate little.
        mallopt(M_ARENA_MAX, 2);
        InstallTextStreams();
    });
}

}  // namespace platform
