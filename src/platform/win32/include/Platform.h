// What the core includes to reach the platform: the real Win32 API, the few
// services the console start-up code needs, and the search and open that
// keep names beyond the ANSI code page exact.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// The SDKs define PrefetchForWrite for x64 alone; elsewhere the hint is not given.
#ifndef PrefetchForWrite
inline void PrefetchForWrite(const void*) {}
#endif

namespace platform {

/// How a program's lines end on standard output and standard error.
enum class LineEnds {
    kCrLf,    ///< CR LF on every system, as the listing's report has them
    kSystem,  ///< the system's own: CR LF here
};

/// The C runtime already gives a console program text-mode streams, whose
/// lines end in CR LF either way.
inline void StartConsole(LineEnds) {}

/// Makes a stream read bytes as they are: no CR LF folding, no end at ^Z.
inline void SetBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

/// Whether a stream reads a file on disk, which is all there at once, rather
/// than a pipe or a console, whose lines may come one at a time.
inline bool IsDiskStream(std::FILE* stream) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
}

/// Writes `size` bytes to standard output, after what its stream holds:
/// false on a failed write, the last error saying why. Redirected, the
/// bytes go to the descriptor in a few large writes, text mode turning each
/// line feed into CR LF. On a console they are read in the ANSI code page
/// and go out as wide text (WriteConsoleW), CR LF and all, so that the
/// console shows the letters the bytes stand for rather than its own code
/// page's reading of them.
bool WriteOutput(const char* data, size_t size);

/// The same for standard error, which has no buffer.
bool WriteError(const char* data, size_t size);

/// perror(text), on a console as WriteError writes: "TEXT: " (none for a
/// null or empty text), the C runtime's text for errno and a line feed.
void PrintError(const char* text);

/// The width in columns of the console a standard stream writes to, or 0
/// when it writes to a file, a pipe or a device.
size_t TerminalColumns(std::FILE* stream);

/// Writes a status line to standard error: `text`, `size` bytes of one
/// line narrower than the console, in place of what the cursor's row and
/// the rows below it show, the cursor left at that row's start. Parked
/// there, the cursor keeps to the line's first row when the console is
/// narrowed and rewraps the line onto rows below, so each write first
/// blanks every row the status on the screen, `shownBefore` characters,
/// may occupy at the console's width now. An empty text only blanks. Where
/// standard error is no console (the line forced on), it gets the bytes a
/// terminal would take: "\r", ESC [ J, the text and "\r". False on a
/// failed write.
bool WriteStatusLine(const char* text, size_t size, size_t shownBefore);

/// Whether the process may draw on standard error now: always, since a
/// console has no background jobs.
inline bool StatusLineInForeground() { return true; }

/// While `shown` is set (not null), the console's control handler, which
/// runs on a thread of its own, blanks the status line of `*shown`
/// characters on Ctrl-C, Ctrl-Break and the console's close, then leaves
/// the event to the handlers before it, the system's last, which ends the
/// process. Null: the handler is removed. `*shown` must live as long as
/// the process.
void ClearStatusLineOnInterrupt(const std::atomic<size_t>* shown);

/// Whether an open file is a file on a disk: not a device nor a pipe.
inline bool IsDiskFile(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

/// The longest path the wide calls take in the long form, in characters.
constexpr size_t kLongPathCharacters = 32767;

/// Room for the longest pattern the system takes, with its terminator, in
/// any code page (at most four bytes a character).
constexpr size_t kPatternBytes = 4 * kLongPathCharacters;

/// Whether the system can take a pattern of `length` bytes: one that is
/// more than kLongPathCharacters wide characters is a path no call takes.
bool PatternFits(const char* text, size_t length);

/// How a name's next character shows: the bytes at `text` (`length` > 0 of
/// them) that make it, and in `*control` whether it is a control, which no
/// output shows raw (one '?' stands for it). Names here are the ANSI code
/// page's bytes, where a control is a byte below 0x20 or 0x7F; no lead or
/// trail byte of a character is one.
inline size_t NameCharacter(const char* text, size_t, bool* control) {
    const unsigned char c = static_cast<unsigned char>(*text);
    *control = c < 0x20 || c == 0x7F;
    return 1;
}

/// True for a character that ends a pattern's directory part ("C:x*" too).
inline bool IsDirSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

/// The search and the open of what it found, as the core calls them: the
/// system's ANSI search, but for names the ANSI code page cannot hold. The
/// search runs on the wide calls and gives each name in the code page with
/// '?' for every character the code page lacks, never a best-fit look-alike
/// that would name another file. After a successful FindFirstFileA or
/// FindNextFileA the last error is ERROR_SUCCESS when cFileName is the name
/// exactly, otherwise why it is not: ERROR_NO_UNICODE_TRANSLATION, or
/// ERROR_FILENAME_EXCED_RANGE for a name cut to fit. The search handles are
/// this layer's own: they go to these calls only.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);

class SearchDirectory;

/// A search's current entry by its exact wide name, with the search's
/// directory part, shared and counted, however long it is. It stays valid
/// after the search has moved on or closed, so another thread can open it
/// later.
struct FoundName {
    FoundName() noexcept { name[0] = L'\0'; }
    FoundName(const FoundName& other) noexcept : FoundName() { *this = other; }
    FoundName& operator=(const FoundName& other) noexcept;
    ~FoundName() { Hold(nullptr); }

    /// The entry's name; with no directory, a path opened as it stands.
    wchar_t name[MAX_PATH];
    SearchDirectory* directory = nullptr;

    /// Holds `other` instead of the directory held now (either may be null).
    void Hold(SearchDirectory* other) noexcept;
};

/// Fills `found` with the exact name of the entry the search handed out
/// last: TRUE; FALSE with the last error set when the handle is no search
/// or has no current entry.
BOOL GetFoundName(HANDLE findFile, FoundName* found);

/// Whether the search's next FindNextFileA may wait on the system. The
/// system fetches entries a buffer at a time without saying when, so any
/// call may.
inline bool FindNextMayWait(HANDLE) { return true; }

/// Whether the search reports each file's size and times: an NTFS
/// directory hands them out with each name.
constexpr bool kSearchReportsSizes = true;

/// Called once by each thread that opens and reads files for the listing,
/// as it starts. Windows' handle table is the process's, and needs nothing.
inline void BeginWorkerThread() {}

/// CreateFileA of a found entry, by its exact wide name after the exact
/// form ("\\?\") of the search's folder in full: the file of that name,
/// never a device ("COM1", "aux.c") nor a file whose name is the one given
/// without its trailing dots or spaces ("dot." for "dot").
HANDLE CreateFoundFile(const FoundName& found, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);

/// CreateFileA of a path as a list names it, its bytes text in `codePage`
/// (CP_UTF8, or CP_ACP for the ANSI code page), however long. It is opened
/// as itself, as a found entry is: in the exact form, from the full path of
/// the current folder (or of the root it names), each '/' as '\', a run of
/// separators as one, "." parts dropped and ".." taking off the part before
/// it; every other part as it stands, never through GetFullPathNameW. Bytes
/// that are no text in the code page: ERROR_NO_UNICODE_TRANSLATION.
HANDLE CreateNamedFile(LPCSTR fileName, UINT codePage, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);

/// The code page of the text written to standard output from here on, for
/// a console, which is handed it as wide text: CP_ACP (as at the start) or
/// CP_UTF8. A file or a pipe takes the bytes as they are.
void SetOutputCodePage(UINT codePage);

/// Asks for the pages of a view just mapped to be read ahead, so that a
/// file not yet in memory is read at the disk's pace rather than a fault at
/// a time. PrefetchVirtualMemory came with Windows 8, so it is looked up;
/// without it the view is read as it is faulted in.
inline void PrefetchView(const void* begin, size_t length) {
    struct Range {
        void* address;
        SIZE_T bytes;
    };
    using Prefetch = BOOL(WINAPI*)(HANDLE, ULONG_PTR, Range*, ULONG);
    static const Prefetch prefetch = reinterpret_cast<Prefetch>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "PrefetchVirtualMemory")));
    if (prefetch != nullptr) {
        Range range = {const_cast<void*>(begin), length};
        prefetch(GetCurrentProcess(), 1, &range, 0);
    }
}

/// Runs work(context) over a view. Windows keeps a mapped file from being
/// cut short and the view's share mode keeps writers out, so nothing needs
/// catching here.
inline bool RunGuardedRead(const void*, uint64_t, void (*work)(void*), void* context) {
    work(context);
    return true;
}

}  // namespace platform
