// What the core includes to reach the platform: this layer's Win32 API and
// the few services the Win32 C runtime gives a console program for free.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Win32Api.h"

namespace platform {

/// How a program's lines end on standard output and standard error.
enum class LineEnds {
    kCrLf,    ///< CR LF on every system, as the listing's report has them
    kSystem,  ///< the system's own: CR LF on Windows, a line feed alone here
};

/// Puts the console model in place before the driver runs (the first call
/// decides): with kCrLf, standard output and standard error in text mode
/// (every line feed written as CR LF); with kSystem, their bytes as they
/// are, and no CR in a system message either (PrintError). Also a heap for
/// each digesting thread and a Windows thread's 1 MiB of stack.
void StartConsole(LineEnds ends);

/// Makes a stream read bytes as they are; streams here have no text mode.
inline void SetBinaryMode(std::FILE*) {}

/// Whether a stream reads a file on disk, all there at once, rather than a
/// pipe or a terminal, whose lines may come one at a time.
bool IsDiskStream(std::FILE* stream);

/// Writes `size` bytes to standard output through its stream: false on a
/// failed write (the stream's error flag set, the last error saying why).
inline bool WriteOutput(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size && std::ferror(stdout) == 0;
}

/// The same for standard error, which has no buffer.
inline bool WriteError(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stderr) == size;
}

/// perror(text) in the Win32 runtime's words: "TEXT: " (none for a null or
/// empty text), errno's text ("No error" for 0) and a line feed.
void PrintError(const char* text);

/// The width in columns of the terminal a standard stream writes to (80
/// when the terminal does not say), or 0 when it is no terminal.
size_t TerminalColumns(std::FILE* stream);

/// Writes a status line to standard error: `text`, `size` bytes of one
/// line narrower than the terminal, in place of what the cursor's row and
/// the rows below it show (a terminal narrowed since may have rewrapped the
/// last one), the cursor left at that row's start: "\r", ESC [ J, the text
/// and "\r". An empty text only clears. `shownBefore` is for the Windows
/// console. False on a failed write.
bool WriteStatusLine(const char* text, size_t size, size_t shownBefore);

/// Whether the process may draw on standard error now: false while a shell
/// has put it in the background of that terminal (its foreground process
/// group is another), where a line would land on the shell's prompt.
bool StatusLineInForeground();

/// While `shown` is set (not null), SIGINT, SIGTERM and SIGHUP (each one
/// left at its default action) clear the status line when `*shown` is above
/// 0 and the process is in the foreground, then end the process by the same
/// signal, so that a shell sees 130 for Ctrl-C. Null: the actions before
/// again. `*shown` must live as long as the process.
void ClearStatusLineOnInterrupt(const std::atomic<size_t>* shown);

/// Whether an open file is a file on a disk: here CreateFileA opens regular
/// files only.
inline bool IsDiskFile(HANDLE) { return true; }

/// How a name's next character shows: the bytes at `text` (`length` > 0 of
/// them) that make it, and in `*control` whether it is a control, which no
/// output shows raw (one '?' stands for it): C0, DEL, C1 (names are read as
/// UTF-8 where they are) and a byte 0x80 to 0x9F outside a valid sequence.
size_t NameCharacter(const char* text, size_t length, bool* control);

/// The search. A successful call leaves the last error alone, but for a name
/// holding a control (NameCharacter): cFileName shows '?' for each, and the
/// last error is ERROR_INVALID_NAME (GetFoundName gives the exact bytes).
using ::FindClose;
using ::FindFirstFileA;
using ::FindNextFileA;

class SearchDirectory;

/// A search's current entry by its exact name, with a counted reference to
/// the search's open directory, which the open goes from, and what the
/// directory said the entry is. It stays valid after the search has moved on
/// or closed, so another thread can open it later.
struct FoundName {
    FoundName() noexcept { name[0] = '\0'; }
    FoundName(const FoundName& other) noexcept : FoundName() { *this = other; }
    FoundName& operator=(const FoundName& other) noexcept;
    ~FoundName() { Hold(nullptr); }

    /// The entry's name (at most 255 bytes); with no directory, a path
    /// opened as it stands.
    char name[256];

    enum Kind : unsigned char {
        kUnchecked,  ///< opened as CreateFileA opens a path, links followed
        kPlainFile,  ///< a regular file, not a link: a link there now is refused
        kNotAFile,   ///< a device, FIFO or socket: refused without an open
    };
    SearchDirectory* directory = nullptr;  ///< null: opened by path
    Kind kind = kUnchecked;

    /// Holds `other` instead of the directory held now (either may be null).
    void Hold(SearchDirectory* other) noexcept;
    /// The path the entry was found by. May throw std::bad_alloc.
    std::string Path() const;
};

/// Fills `found` with the exact name of the entry the search handed out
/// last: TRUE; FALSE, with the last error set, when there is none.
BOOL GetFoundName(HANDLE findFile, FoundName* found);

/// Whether the search's next FindNextFileA may wait on the system: its last
/// read's entries are used up.
bool FindNextMayWait(HANDLE findFile);

/// Whether the search reports each file's size and times. A Linux directory
/// holds neither: here GetFileInformationByHandle of the open file does.
constexpr bool kSearchReportsSizes = false;

/// Called once by each thread that opens and reads files for the listing,
/// as it starts: the thread takes a copy of the descriptor table (a search's
/// directory included), so that its opens and closes wait on no other
/// thread's. A handle it opens afterwards is used on this thread alone.
void BeginWorkerThread();

/// CreateFileA of a found entry, by its exact name, from the search's
/// directory. One that was no regular file when found is refused with
/// ERROR_ACCESS_DENIED without an open; one that was is opened without
/// following a link put in its place.
HANDLE CreateFoundFile(const FoundName& found, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);

/// CreateFileA of a path as a list names it: here CreateFileA itself. A name
/// is its bytes, whatever the code page of its list.
inline HANDLE CreateNamedFile(LPCSTR fileName, UINT, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile) {
    return CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

/// The code page of standard output's text from here on: a terminal here
/// takes the bytes as they are.
inline void SetOutputCodePage(UINT) {}

/// Room for the longest pattern the system takes, with its terminator.
constexpr size_t kPatternBytes = PATH_MAX;

/// Whether the system can take a pattern of `length` bytes.
inline bool PatternFits(const char*, size_t length) { return length < kPatternBytes; }

/// True for a character that ends a pattern's directory part.
inline bool IsDirSeparator(char c) { return c == '/'; }

/// Asks for the pages of a view just mapped to be read ahead, at the disk's
/// pace rather than a fault at a time.
inline void PrefetchView(const void* begin, size_t length) {
    WIN32_MEMORY_RANGE_ENTRY range = {const_cast<void*>(begin), length};
    PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

/// Runs work(context), which reads the view of `length` bytes at `begin`:
/// false, with ERROR_READ_FAULT, when the file under it shrinks meanwhile
/// and the read faults.
bool RunGuardedRead(const void* begin, uint64_t length, void (*work)(void*), void* context);

}  // namespace platform
