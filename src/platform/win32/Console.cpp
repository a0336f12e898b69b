// Standard output and standard error as a console shows them.
//
// A console reads the bytes a program writes in its output code page, the
// OEM one (437, 850, ...), while the report and the system's messages hold
// bytes in the ANSI code page, like the names the search gives: written as
// they are, "café.txt" would show as "cafΘ.txt". So on a console the bytes
// go out as the wide text they stand for, through WriteConsoleW; a stream
// redirected to a file or a pipe takes the bytes as they are, unchanged.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ConsoleText.h"
#include "Platform.h"

namespace platform {

ConsoleText::ConsoleText(UINT codePage) : codePage_(codePage), held_(), heldSize_(0) {
    CPINFO info;
    singleByte_ = codePage != CP_UTF8 && GetCPInfo(codePage, &info) && info.MaxCharSize == 1;
}

size_t ConsoleText::WholeCharacters(const char* text, size_t size) const {
    if (singleByte_ || size == 0) {
        return size;
    }
    if (codePage_ == CP_UTF8) {
        // The last sequence's lead, among the last four bytes: whole when
        // as many bytes follow it as it announces.
        size_t lead = size;
        while (lead > 0 && size - lead < 4) {
            --lead;
            const unsigned char c = static_cast<unsigned char>(text[lead]);
            if ((c & 0xC0) != 0x80) {
                const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                return size - lead < length ? lead : size;
            }
        }
        return size;
    }
    // A double-byte page: whether a byte is a lead depends on what came
    // before, so walk from the start, which is a character's.
    size_t at = 0;
    while (at < size) {
        const bool lead =
            IsDBCSLeadByteEx(codePage_, static_cast<unsigned char>(text[at])) != FALSE;
        if (lead && at + 1 == size) {
            return at;
        }
        at += lead ? 2 : 1;
    }
    return size;
}

bool ConsoleText::Write(const char* data, size_t size, Sink sink, void* context) {
    // Room for a piece with every line feed doubled, after what was held.
    char bytes[sizeof held_ + 2 * kPiece];
    wchar_t wide[sizeof bytes];
    while (size > 0) {
        size_t used = heldSize_;
        std::memcpy(bytes, held_, heldSize_);
        const size_t take = size < kPiece ? size : kPiece;
        for (size_t i = 0; i < take; ++i) {
            if (data[i] == '\n') {
                bytes[used++] = '\r';
            }
            bytes[used++] = data[i];
        }
        data += take;
        size -= take;
        const size_t whole = WholeCharacters(bytes, used);
        heldSize_ = used - whole;
        std::memcpy(held_, bytes + whole, heldSize_);
        if (whole == 0) {
            continue;
        }
        const int length = MultiByteToWideChar(codePage_, 0, bytes, static_cast<int>(whole), wide,
                                               static_cast<int>(sizeof bytes));
        if (length <= 0 || !sink(context, wide, static_cast<DWORD>(length))) {
            return false;
        }
    }
    return true;
}

}  // namespace platform

namespace {

/// One standard stream's console text, with the lock that keeps two
/// threads' writes from mixing their held bytes.
struct ConsoleStream {
    SRWLOCK lock = SRWLOCK_INIT;
    platform::ConsoleText text{GetACP()};
};

ConsoleStream g_output;
ConsoleStream g_error;

bool ToConsole(void* context, const wchar_t* text, DWORD length) {
    HANDLE console = static_cast<HANDLE>(context);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, text, length, &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        text += written;
        length -= written;
    }
    return true;
}

/// The stream's console, or null when it is not one. Leaves errno and the
/// last error as they were: a message may be about to print errno, and a
/// failed write's caller reads the last error.
HANDLE ConsoleOf(std::FILE* stream) {
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        handle = nullptr;
    }
    errno = savedErrno;
    SetLastError(savedError);
    return handle;
}

/// The bytes to the descriptor in text mode, in a few large writes: the
/// runtime's stream has no buffer on a console or NUL, and there fwrite
/// would hand all but whole multiples of its internal size to the device a
/// character at a time.
bool WriteDescriptor(int fd, const char* data, size_t size) {
    while (size > 0) {
        const unsigned piece = size < 0x40000000u ? static_cast<unsigned>(size) : 0x40000000u;
        const int written = _write(fd, data, piece);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteStream(std::FILE* stream, ConsoleStream& console, const char* data, size_t size) {
    if (std::fflush(stream) != 0) {
        return false;
    }
    HANDLE handle = ConsoleOf(stream);
    if (handle == nullptr) {
        return WriteDescriptor(_fileno(stream), data, size);
    }
    AcquireSRWLockExclusive(&console.lock);
    const bool written = console.text.Write(data, size, ToConsole, handle);
    ReleaseSRWLockExclusive(&console.lock);
    return written;
}

/// The bytes a terminal takes to clear the status line: back to the row's
/// start, and the screen cleared from there on.
const char kClearStatus[] = "\r\x1b[J";

/// Blanks the rows a status line of `length` characters may occupy on the
/// console now, from the cursor's row down: as many as it takes at the
/// buffer's width, where the console wraps, and at least one. Takes no
/// lock, so the control handler's thread may call it at any time.
void BlankStatusRows(HANDLE console, size_t length) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X <= 0 ||
        info.dwCursorPosition.Y >= info.dwSize.Y) {
        return;
    }
    const size_t width = static_cast<size_t>(info.dwSize.X);
    size_t rows = length > width ? (length + width - 1) / width : 1;
    const size_t below = static_cast<size_t>(info.dwSize.Y - info.dwCursorPosition.Y);
    rows = rows < below ? rows : below;
    const COORD start = {0, info.dwCursorPosition.Y};
    const DWORD cells = static_cast<DWORD>(rows * width);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, start, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, cells, start, &done);
}

/// `prefix`, the text (if any) and "\r" to standard error, in one write
/// where they fit, so that no screen shows the one without the other.
bool WriteFramed(const char* prefix, size_t prefixSize, const char* text, size_t size) {
    if (size == 0) {
        return platform::WriteError(prefix, prefixSize);
    }
    char line[8 + 256 + 1];
    if (prefixSize + size + 1 > sizeof line) {
        return platform::WriteError(prefix, prefixSize) && platform::WriteError(text, size) &&
               platform::WriteError("\r", 1);
    }
    std::memcpy(line, prefix, prefixSize);
    std::memcpy(line + prefixSize, text, size);
    line[prefixSize + size] = '\r';
    return platform::WriteError(line, prefixSize + size + 1);
}

std::atomic<const std::atomic<size_t>*> g_interruptShown{nullptr};

BOOL WINAPI ClearOnInterrupt(DWORD event) {
    const std::atomic<size_t>* shown = g_interruptShown.load();
    const size_t length = shown != nullptr ? shown->load() : 0;
    if (length > 0 &&
        (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)) {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(error, &mode)) {
            BlankStatusRows(error, length);
        } else {
            DWORD written = 0;
            WriteFile(error, kClearStatus, sizeof kClearStatus - 1, &written, nullptr);
        }
    }
    return FALSE;  // the next handler, the system's at the last, ends the process
}

}  // namespace

namespace platform {

bool WriteStatusLine(const char* text, size_t size, size_t shownBefore) {
    HANDLE console = ConsoleOf(stderr);
    if (console == nullptr) {
        return WriteFramed(kClearStatus, sizeof kClearStatus - 1, text, size);
    }
    if (shownBefore > 0) {
        BlankStatusRows(console, shownBefore);
    }
    return size == 0 || WriteFramed("\r", 1, text, size);
}

void ClearStatusLineOnInterrupt(const std::atomic<size_t>* shown) {
    const DWORD savedError = GetLastError();
    if (shown != nullptr && g_interruptShown.exchange(shown) == nullptr) {
        SetConsoleCtrlHandler(ClearOnInterrupt, TRUE);
    } else if (shown == nullptr && g_interruptShown.exchange(nullptr) != nullptr) {
        SetConsoleCtrlHandler(ClearOnInterrupt, FALSE);
    }
    SetLastError(savedError);
}

bool WriteOutput(const char* data, size_t size) {
    return WriteStream(stdout, g_output, data, size);
}

bool WriteError(const char* data, size_t size) { return WriteStream(stderr, g_error, data, size); }

void SetOutputCodePage(UINT codePage) {
    AcquireSRWLockExclusive(&g_output.lock);
    g_output.text = ConsoleText(codePage == CP_UTF8 ? CP_UTF8 : GetACP());
    ReleaseSRWLockExclusive(&g_output.lock);
}

size_t TerminalColumns(std::FILE* stream) {
    HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        return 0;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || info.srWindow.Right < info.srWindow.Left) {
        return 80;
    }
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left) + 1;
}

void PrintError(const char* text) {
    const int error = errno;
    if (ConsoleOf(stderr) == nullptr) {
        std::perror(text);
        return;
    }
    // What perror writes, as one write where it fits.
    const char* const parts[] = {text != nullptr && *text != '\0' ? text : "",
                                 text != nullptr && *text != '\0' ? ": " : "", std::strerror(error),
                                 "\n"};
    char line[2048];
    size_t used = 0;
    for (const char* part : parts) {
        const size_t length = std::strlen(part);
        if (used + length > sizeof line) {
            WriteError(line, used);
            used = 0;
        }
        if (length > sizeof line) {
            WriteError(part, length);
        } else {
            std::memcpy(line + used, part, length);
            used += length;
        }
    }
    WriteError(line, used);
    errno = error;
}

}  // namespace platform
