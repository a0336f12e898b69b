// The console model: standard output and standard error in text mode.
//
// Both streams are replaced by glibc cookie streams over descriptors 1 and 2
// whose write function turns every line feed into CR LF, as a Windows
// text-mode stream does, so the tool's output is the same bytes everywhere.
// C++ iostreams keep writing through the original streams, untranslated; the
// tool uses C stdio only.
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace

namespace platform {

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
        // A heap for each thread that allocates, as many as the listing
        // starts by default and the caller's: each worker makes a record a
        // file, and threads that share a heap queue for its lock (a third
        // of a run's time at 15 threads on small files). A heap takes 64 MiB
        // of address space; one that a lowered limit cannot spare is not
        // made, and its thread shares another.
        mallopt(M_ARENA_MAX, 17);
        InstallTextStreams();
    });
}

}  // namespace platform
