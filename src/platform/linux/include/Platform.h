// What the core includes to reach the platform: the Win32 API (here, this
// layer's own version of it) and the few services the Win32 C runtime gives
// a console program for free.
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

/// Puts the console model in place before the driver runs: with kCrLf,
/// standard output and standard error in text mode (every line feed written
/// as CR LF); with kSystem, their bytes as they are, and no CR in a system
/// message either (PrintError). Standard output line-buffered on a terminal
/// and fully buffered otherwise, standard error unbuffered. Also gives each
/// digesting thread a heap of its own, fewer under a lowered address-space
/// limit, where each heap's 64 MiB would crowd out the views, and threads
/// started after it a Windows thread's 1 MiB of stack. The first call
/// decides.
void StartConsole(LineEnds ends);

/// Makes a stream read bytes as they are; streams here have no text mode.
inline void SetBinaryMode(std::FILE*) {}

/// Whether a stream reads a file on disk, which is all there at once, rather
/// than a pipe or a terminal, whose lines may come one at a time.
bool IsDiskStream(std::FILE* stream);

/// Writes `size` bytes to standard output through its stream, which turns
/// each line feed into CR LF under LineEnds::kCrLf: false on a failed write
/// (the stream's error flag set, the last error saying why).
inline bool WriteOutput(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size && std::ferror(stdout) == 0;
}

/// The same for standard error, which has no buffer. A terminal here takes
/// the bytes as they are, as a file does.
inline bool WriteError(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stderr) == size;
}

/// perror(text), with the Win32 runtime's words: "TEXT: " (none for a null
/// or empty text), the C library's text for errno ("No error" for 0) and a
/// line feed, on standard error; under LineEnds::kSystem the CR of the
/// system text's CR LF is left out.
void PrintError(const char* text);

/// The width in columns of the terminal a standard stream writes to (80
/// when the terminal does not say), or 0 when it is no terminal.
size_t TerminalColumns(std::FILE* stream);

/// Writes a status line to standard error: `text`, `size` bytes of one
/// line narrower than the terminal, in place of what the cursor's row and
/// the rows below it show, the cursor left at that row's start. Parked
/// there, the cursor keeps to the line's first row however a terminal
/// narrowed under the line treats it (rewrapped onto rows below, or cut),
/// so each write clears every row the one before may occupy: here "\r", the
/// clear to the screen's end (ESC [ J), the text and "\r". An empty text
/// only clears. `shownBefore`, the length of the status on the screen, is
/// for the Windows console. False on a failed write.
bool WriteStatusLine(const char* text, size_t size, size_t shownBefore);

/// Whether the process may draw on standard error now: false while it is a
/// terminal the process shares with a shell that has put it in the
/// background (the terminal's foreground process group is another), where
/// a line would land on the shell's prompt.
bool StatusLineInForeground();

/// While `shown` is set (not null), SIGINT, SIGTERM and SIGHUP (each one
/// not ignored when this is called) clear the status line when `*shown` is
/// above 0 and the process is in the foreground, then end the process by
/// the same signal, so that a shell sees 130 for Ctrl-C. The handler does
/// one write(2) of a fixed text and nothing else that could wait on the
/// thread it interrupted. Null: the actions before again. `*shown` must
/// live as long as the process.
void ClearStatusLineOnInterrupt(const std::atomic<size_t>* shown);

/// Whether an open file is a file on a disk: here CreateFileA opens
/// regular files only, refusing devices, FIFOs and directories.
inline bool IsDiskFile(HANDLE) { return true; }

/// How a name's next character shows: the bytes at `text` (`length` > 0 of
/// them) that make it, and in `*control` whether it is a control, which no
/// output shows raw (one '?' stands for it). Here names are bytes, read as
/// UTF-8 where they are: a byte below 0x20, 0x7F, a C1 control (U+0080 to
/// U+009F) and a byte 0x80 to 0x9F outside a valid sequence are controls.
size_t NameCharacter(const char* text, size_t length, bool* control);

/// The search, as the core calls it: here the layer's own calls. A
/// successful search leaves the last error alone, but for a name holding a
/// control (NameCharacter): cFileName then shows '?' for each, and the last
/// error is ERROR_INVALID_NAME (GetFoundName still gives the exact bytes).
using ::FindClose;
using ::FindFirstFileA;
using ::FindNextFileA;

class SearchDirectory;

/// A search's current entry by its exact name: the name's bytes as the
/// directory holds them, and the search's directory, shared, which holds
/// the pattern's directory part however long it is. It stays valid after
/// the search has moved on or closed, so another thread can open it later:
/// it holds a counted reference to the search's open directory, which the
/// open goes from (no walk of the path again), and what the directory said
/// the entry is.
struct FoundName {
    FoundName() noexcept { name[0] = '\0'; }
    FoundName(const FoundName& other) noexcept : FoundName() { *this = other; }
    FoundName& operator=(const FoundName& other) noexcept;
    ~FoundName() { Hold(nullptr); }

    /// The entry's name (Linux names are at most 255 bytes); with no
    /// directory, a path opened as it stands.
    char name[256];

    // The layer's own, set by GetFoundName.
    enum Kind : unsigned char {
        kUnchecked,  ///< opened as CreateFileA opens a path, links followed
        kPlainFile,  ///< a regular file, not a link: a link there now is refused
        kNotAFile,   ///< a device, FIFO or socket: refused without an open
    };
    SearchDirectory* directory = nullptr;  ///< null: opened by path
    Kind kind = kUnchecked;

    /// Holds `other` instead of the directory held now (either may be null).
    void Hold(SearchDirectory* other) noexcept;
    /// The pattern's directory part and the name: the path the entry was
    /// found by. May throw std::bad_alloc.
    std::string Path() const;
};

/// Fills `found` with the exact name of the entry the search handed out
/// last: TRUE; FALSE with the last error set when the handle is no search
/// or has no current entry.
BOOL GetFoundName(HANDLE findFile, FoundName* found);

/// Whether the search's next FindNextFileA may wait on the system: the
/// entries its last read of the directory fetched are used up.
bool FindNextMayWait(HANDLE findFile);

/// Whether the search reports each file's size and times. A Linux directory
/// holds neither, so here the open reports them: GetFileInformationByHandle
/// of the open file, as the open's fstat found it.
constexpr bool kSearchReportsSizes = false;

/// Called once by each thread that opens and reads files for the listing,
/// as it starts: the thread takes a copy of the descriptor table of its own,
/// so that its opens and closes wait on no other thread's. Descriptors
/// opened before the call (a search's directory) are in the copy; a handle
/// the thread opens afterwards is used on this thread alone.
void BeginWorkerThread();

/// CreateFileA of a found entry, by its exact name, from the search's
/// directory. An entry that was no regular file when found is refused with
/// ERROR_ACCESS_DENIED, as CreateFileA refuses it, without an open; one that
/// was is opened without following a link that has taken its place, and
/// refused should anything but a regular file be there now.
HANDLE CreateFoundFile(const FoundName& found, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);

/// CreateFileA of a path as a list names it, however long: here CreateFileA
/// itself, which takes any path shorter than PATH_MAX. A name is its bytes,
/// whatever the code page its list's text is read in (`codePage`).
HANDLE CreateNamedFile(LPCSTR fileName, UINT codePage, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);

/// The code page of the text written to standard output from here on: a
/// terminal here takes the bytes as they are, in any.
inline void SetOutputCodePage(UINT) {}

/// Room for the longest pattern the system takes, with its terminator: a
/// path of PATH_MAX bytes.
constexpr size_t kPatternBytes = PATH_MAX;

/// Whether the system can take a pattern of `length` bytes: one of
/// PATH_MAX or more is a path no call takes.
inline bool PatternFits(const char*, size_t length) { return length < kPatternBytes; }

/// True for a character that ends a pattern's directory part.
inline bool IsDirSeparator(char c) { return c == '/'; }

/// Asks for the pages of a view just mapped to be read ahead, so that a
/// file not yet in memory is read at the disk's pace rather than a fault at
/// a time.
inline void PrefetchView(const void* begin, size_t length) {
    WIN32_MEMORY_RANGE_ENTRY range = {const_cast<void*>(begin), length};
    PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

/// Runs work(context), which reads the view of `length` bytes at `begin`.
/// Should the file under the view shrink meanwhile, the read that faults
/// ends the work: false, with the last error ERROR_READ_FAULT.
bool RunGuardedRead(const void* begin, uint64_t length, void (*work)(void*), void* context);

}  // namespace platform
