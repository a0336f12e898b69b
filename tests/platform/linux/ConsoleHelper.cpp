// A tiny program for the console tests: starts the console model and writes
// what its argument asks for, so the test can look at the bytes that reach
// the pipes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform.h"

namespace {

// Waits for the test to send one byte on standard input.
void WaitForGo() {
    char go;
    while (read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // "MODE+system" starts with the system's line ends.
    const std::string suffix = "+system";
    const bool system = mode.size() > suffix.size() &&
                        mode.compare(mode.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (system) {
        mode.erase(mode.size() - suffix.size());
    }
    errno = 4343;
    platform::StartConsole(system ? platform::LineEnds::kSystem : platform::LineEnds::kCrLf);
    const int errnoAfterStart = errno;
    if (mode == "lines") {
        printf("a\nb\n");
    } else if (mode == "forms") {
        fputs("x\r\n", stdout);
        putchar('\n');
        puts("p");
        fwrite("q\n", 1, 2, stdout);
        fprintf(stdout, "%d\n", 42);
    } else if (mode == "perror") {
        errno = ENOENT;
        perror("p");
        fprintf(stderr, "e\n");
    } else if (mode == "system-error") {
        // A system text as FormatMessageA gives it, after an error number
        // of 0 and of ENOENT.
        errno = 0;
        platform::PrintError("The text.\r\n");
        errno = ENOENT;
        platform::PrintError("The text.\r\n");
        platform::PrintError("");
    } else if (mode == "twice") {
        platform::StartConsole(platform::LineEnds::kSystem);
        printf("a\n");
    } else if (mode == "buffering") {
        printf("1\n");
        fputs("E\n", stderr);  // reaches the test while "1" waits in the buffer
        WaitForGo();
        printf("2\n");
    } else if (mode == "terminal") {
        printf("L\n");
        printf("partial");
        fputs("E\n", stderr);
        WaitForGo();
    } else if (mode == "big") {
        for (int i = 0; i < 20000; ++i) {
            fputs("0123456789\n", stdout);
        }
    } else if (mode == "runs") {
        // Runs about as long as the translation's staging area, and longer.
        for (int length : {4094, 4095, 4096, 4097, 9000}) {
            fputs((std::string(static_cast<size_t>(length), 'x') + "\n").c_str(), stdout);
        }
        fputs(std::string(5000, 'y').c_str(), stdout);
    } else if (mode == "error") {
        signal(SIGPIPE, SIG_IGN);
        WaitForGo();  // the test closes the pipe's reading end first
        printf("lost\n");
        const int flushed = fflush(stdout);
        const DWORD error = GetLastError();
        fprintf(stderr, "flush=%d ferror=%d error=%u\n", flushed, ferror(stdout) != 0 ? 1 : 0,
                static_cast<unsigned>(error));
    } else if (mode == "errno") {
        errno = 4242;
        printf("a\n");
        fflush(stdout);
        fprintf(stderr, "%d %d\n", errnoAfterStart, errno);
    }
    return 0;  // whatever is still buffered goes out at exit
}
