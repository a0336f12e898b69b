// The console model: standard output and standard error as glibc cookie
// streams over descriptors 1 and 2, which in text mode write each line feed as
// CR LF, as a Windows text-mode stream does, and leave the last error for a
// failed write, as the Win32 runtime does. (C++ iostreams keep the originals.)
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "LastError.h"
#include "Platform.h"

namespace {

constexpr size_t kPipeBufferSize = 64 * 1024;

// Set once, before any thread but the first runs.
platform::LineEnds g_lineEnds = platform::LineEnds::kCrLf;

// Writes all of the bytes, across partial writes, interruptions and a
// descriptor that someone made non-blocking. False on a write error.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Each line feed written as CR LF, through a staging area as large as the
// stream's buffer, so that a full buffer goes out in one or two writes.
bool WriteCrLf(int fd, const char* at, const char* end) {
    char staging[kPipeBufferSize];
    size_t used = 0;
    while (at < end) {
        if (used > sizeof staging - 2) {
            if (!WriteAll(fd, staging, used)) {
                return false;
            }
            used = 0;
        }
        // Up to the next line feed, leaving room for its CR LF.
        const size_t span = std::min(static_cast<size_t>(end - at), sizeof staging - used - 1);
        const char* feed = static_cast<const char*>(std::memchr(at, '\n', span));
        const size_t run = feed != nullptr ? static_cast<size_t>(feed - at) : span;
        std::memcpy(staging + used, at, run);
        used += run;
        at += run;
        if (feed != nullptr) {
            staging[used++] = '\r';
            staging[used++] = '\n';
            ++at;
        }
    }
    return used == 0 || WriteAll(fd, staging, used);
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    const int savedErrno = errno;
    const bool written = g_lineEnds == platform::LineEnds::kCrLf
                             ? WriteCrLf(fd, buffer, buffer + size)
                             : WriteAll(fd, buffer, size);
    if (!written) {
        // errno says why, and the stream's error flag is set.
        platform::SetLastErrorFromErrno(errno);
        return -1;
    }
    errno = savedErrno;  // a retried EINTR or EAGAIN is no news to the caller
    return static_cast<ssize_t>(size);
}

void InstallStreams() {
    cookie_io_functions_t functions = {};
    functions.write = StreamWrite;
    // No close function: descriptors 1 and 2 stay open for whoever else
    // holds them. A stream glibc cannot make leaves the original.
    FILE* output = fopencookie(reinterpret_cast<void*>(intptr_t{STDOUT_FILENO}), "w", functions);
    FILE* error = fopencookie(reinterpret_cast<void*>(intptr_t{STDERR_FILENO}), "w", functions);
    if (output != nullptr) {
        fflush(stdout);  // what was written before keeps its place
        const bool terminal = isatty(STDOUT_FILENO) != 0;
        setvbuf(output, nullptr, terminal ? _IOLBF : _IOFBF, terminal ? BUFSIZ : kPipeBufferSize);
        stdout = output;
    }
    if (error != nullptr) {
        fflush(stderr);
        setvbuf(error, nullptr, _IONBF, 0);
        stderr = error;
    }
    // glibc's exit flushes the cookie streams too.
}

// Back to the row's start, and the screen cleared from there on: the status
// line's rows, since nothing is written after it.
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
    // The default action is back (SA_RESETHAND) and the signal not held
    // (SA_NODEFER): raised again, it ends the process.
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

void StartConsole(LineEnds ends) {
    ErrnoGuard errnoGuard;
    static std::once_flag once;
    std::call_once(once, [ends] {
        // A heap for each thread the listing starts by default and the
        // caller's, so that they do not queue for one lock; under a lowered
        // address-space limit, one a 512 MiB of it (docs/views.md).
        rlim_t heaps = 17;
        struct rlimit space;
        if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
            heaps = std::min<rlim_t>(1 + space.rlim_cur / (rlim_t{512} << 20), 17);
        }
        mallopt(M_ARENA_MAX, static_cast<int>(heaps));
        // The stack a Windows thread has, in which the same code runs there,
        // rather than the 8 MiB the stack limit gives.
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) == 0) {
            if (pthread_attr_setstacksize(&attributes, size_t{1} << 20) == 0) {
                pthread_setattr_default_np(&attributes);
            }
            pthread_attr_destroy(&attributes);
        }
        g_lineEnds = ends;
        InstallStreams();
    });
}

bool IsDiskStream(std::FILE* stream) {
    ErrnoGuard errnoGuard;
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

void PrintError(const char* text) {
    ErrnoGuard errnoGuard;
    const int error = errno;
    // glibc names error 0 "Success"; the Win32 runtime, whose words these
    // messages are, "No error".
    const char* said = error == 0 ? "No error" : std::strerror(error);
    // As one write, as perror makes it, so that nothing lands inside it.
    char message[512];
    const size_t kMaxText = 256;  // no system text here is longer
    size_t used = 0;
    const bool prefixed = text != nullptr && *text != '\0';
    for (; prefixed && *text != '\0' && used < kMaxText; ++text) {
        // The system texts end in CR LF, which text mode sends as CR CR LF;
        // with the system's line ends only the line feed stays.
        if (*text != '\r' || g_lineEnds == LineEnds::kCrLf) {
            message[used++] = *text;
        }
    }
    if (prefixed) {
        message[used++] = ':';
        message[used++] = ' ';
    }
    const size_t saidLength = std::min(std::strlen(said), sizeof message - used - 1);
    std::memcpy(message + used, said, saidLength);
    used += saidLength;
    message[used++] = '\n';
    std::fwrite(message, 1, used, stderr);
}

}  // namespace platform
