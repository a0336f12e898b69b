// The search and the open of what it found, over the wide calls, so that a
// name the ANSI code page cannot hold still leads to its own file, and so
// that every file is opened as itself.
//
// The system's ANSI calls convert each found name with best-fit mapping
// ("ａ.txt" comes back as "a.txt", "中.txt" as "?.txt"), and opening the
// converted name then reaches another file, or none. Here every search keeps
// its current entry's wide name, and the caller takes that name with the
// entry (GetFoundName) and opens the entry by it (CreateFoundFile).
//
// Every open, of a found entry or of a path a list names (CreateNamedFile),
// goes to CreateFileW in the "\\?\" form of its full path (ExactPath.h), so
// that "COM1", "aux.c" or "dot." is the file of that name, not a device or
// another file. A search's pattern keeps the form it was given, as Win32
// reads it; only one of MAX_PATH or more goes in that form.
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "ExactPath.h"
#include "NarrowName.h"
#include "Platform.h"
#include "SearchDirectory.h"

namespace {

/// One search: the system's wide search, its directory part, and the
/// current entry's names.
struct Search {
    Search() = default;
    ~Search() {
        if (directory != nullptr) {
            directory->Release();  // deleted with the last found name
        }
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    HANDLE system = INVALID_HANDLE_VALUE;
    /// The pattern's directory part, as the wide search took it.
    platform::SearchDirectory* directory = nullptr;
    /// Whether the last call found an entry; then its wide name.
    bool current = false;
    wchar_t wideName[MAX_PATH] = {};
    Search* next = nullptr;
};

// The live searches, so that a handle can be checked before it is used. The
// program runs one at a time, tests a few.
SRWLOCK g_lock = SRWLOCK_INIT;
Search* g_searches = nullptr;

class Locked {
public:
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

/// `length` bytes of `text` in the file code page as wide text, converted
/// as the ANSI call would take them. May throw std::bad_alloc.
std::wstring Widen(const char* text, size_t length) {
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    const int bytes = static_cast<int>(length);
    const int size = MultiByteToWideChar(platform::FileCodePage(), 0, text, bytes, nullptr, 0);
    if (size > 0) {
        wide.resize(static_cast<size_t>(size));
        MultiByteToWideChar(platform::FileCodePage(), 0, text, bytes, &wide[0], size);
    }
    return wide;
}

/// The path in full, as the system resolves it: empty when it gives none.
/// May throw std::bad_alloc.
std::wstring FullPath(const wchar_t* path) {
    const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0) {
        return std::wstring();
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path, size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return std::wstring();
    }
    full.resize(length);
    return full;
}

/// The directory part as a full path ending in '\' ("" for the current
/// directory): empty when the system gives none. May throw std::bad_alloc.
std::wstring FullDirectory(const std::wstring& directory) {
    std::wstring full = FullPath(directory.empty() ? L"." : directory.c_str());
    if (!full.empty() && full.back() != L'\\') {
        full += L'\\';
    }
    return full;
}

/// FindFirstFileW, with what Windows 7 brought where the system has it: no
/// short names (the core reads none) and more entries a call. An older
/// system refuses the level or the flag as an invalid parameter.
HANDLE StartSearch(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
        search = FindFirstFileW(pattern, found);
    }
    return search;
}

/// The name's bytes, in CP_UTF8 or (CP_ACP) the file code page, as wide
/// text: false for bytes that are no text in it. May throw std::bad_alloc.
bool Decode(const char* text, UINT codePage, std::wstring* wide) {
    const UINT page = codePage == CP_UTF8 ? CP_UTF8 : platform::FileCodePage();
    const int bytes = static_cast<int>(std::strlen(text));
    wide->clear();
    if (bytes == 0) {
        return true;
    }
    const int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide->resize(static_cast<size_t>(size));
    return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text, bytes, &(*wide)[0], size) == size;
}

/// The path a list's name opens: its parts after the full path of the
/// folder it is relative to (the current one, or the root it names), in the
/// exact form; as given when it is in that form already, or when the
/// system gives no full path for the folder. May throw std::bad_alloc.
std::wstring NamedPath(const std::wstring& name) {
    if (name.empty() || name.compare(0, 4, L"\\\\?\\") == 0) {
        return name;
    }
    const size_t root = platform::RootLength(name.data(), name.size());
    const std::wstring full = FullPath(root == 0 ? L"." : name.substr(0, root).c_str());
    if (full.empty()) {
        return name;
    }
    return platform::ExactJoin(platform::ExactFolder(full), name.data() + root, name.size() - root);
}

/// Fills the caller's record from the wide one and makes it the search's
/// current entry; returns what Narrow says of the name.
DWORD MakeCurrent(Search* search, const WIN32_FIND_DATAW& found, WIN32_FIND_DATAA* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->dwFileAttributes = found.dwFileAttributes;
    entry->ftCreationTime = found.ftCreationTime;
    entry->ftLastAccessTime = found.ftLastAccessTime;
    entry->ftLastWriteTime = found.ftLastWriteTime;
    entry->nFileSizeHigh = found.nFileSizeHigh;
    entry->nFileSizeLow = found.nFileSizeLow;
    entry->dwReserved0 = found.dwReserved0;
    entry->dwReserved1 = found.dwReserved1;
    const DWORD nameResult =
        platform::NarrowName(found.cFileName, entry->cFileName, sizeof entry->cFileName);
    // The short name is the system's own, in plain characters; one that
    // does not come through whole is left out.
    if (platform::NarrowName(found.cAlternateFileName, entry->cAlternateFileName,
                             sizeof entry->cAlternateFileName) != ERROR_SUCCESS) {
        entry->cAlternateFileName[0] = '\0';
    }
    Locked lock;
    search->current = true;
    std::wcsncpy(search->wideName, found.cFileName, MAX_PATH - 1);
    search->wideName[MAX_PATH - 1] = L'\0';
    return nameResult;
}

/// The live search behind a handle of this layer's, or null; the lock is
/// the caller's (SearchOf takes it).
Search* LiveSearch(HANDLE handle) {
    for (Search* search = g_searches; search != nullptr; search = search->next) {
        if (reinterpret_cast<HANDLE>(search) == handle) {
            return search;
        }
    }
    return nullptr;
}

Search* SearchOf(HANDLE handle) {
    Locked lock;
    return LiveSearch(handle);
}

}  // namespace

namespace platform {

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Search* search = new (std::nothrow) Search;
    if (search == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW found;
    try {
        // The pattern as the ANSI call would take it: converted without a
        // check, so a character the code page lacks reaches the search as
        // the system's ANSI call would pass it on. Its directory part ends
        // at the last separator of that text, not of the bytes, where a
        // double-byte character's second may be '\\' ("\x95\x5C*").
        const std::wstring whole = Widen(fileName, std::strlen(fileName));
        const size_t separator = whole.find_last_of(L"\\/:");
        const size_t directoryLength = separator == std::wstring::npos ? 0 : separator + 1;
        std::wstring directory = whole.substr(0, directoryLength);
        const std::wstring last = whole.substr(directoryLength);
        const std::wstring full = FullDirectory(directory);
        search->directory = new platform::SearchDirectory(std::move(directory), full);
        const platform::SearchDirectory& part = *search->directory;
        const std::wstring pattern =
            (part.NeedsLongForm(last.size()) ? part.Exact() : part.Given()) + last;
        search->system = StartSearch(pattern.c_str(), &found);
    } catch (const std::bad_alloc&) {
        delete search;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (search->system == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete search;
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    {
        Locked lock;
        search->next = g_searches;
        g_searches = search;
    }
    SetLastError(MakeCurrent(search, found, findData));
    return reinterpret_cast<HANDLE>(search);
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    Search* search = SearchOf(findFile);
    if (search == nullptr || findData == nullptr) {
        SetLastError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(search->system, &found)) {
        const DWORD error = GetLastError();
        {
            Locked lock;
            search->current = false;
        }
        SetLastError(error);
        return FALSE;
    }
    SetLastError(MakeCurrent(search, found, findData));
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    Search* search = nullptr;
    {
        Locked lock;
        for (Search** link = &g_searches; *link != nullptr; link = &(*link)->next) {
            if (reinterpret_cast<HANDLE>(*link) == findFile) {
                search = *link;
                *link = search->next;
                break;
            }
        }
    }
    if (search == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const BOOL closed = ::FindClose(search->system);
    delete search;
    return closed;
}

BOOL GetFoundName(HANDLE findFile, FoundName* found) {
    Locked lock;
    const Search* search = LiveSearch(findFile);
    if (search == nullptr || found == nullptr || !search->current) {
        SetLastError(search == nullptr  ? ERROR_INVALID_HANDLE
                     : found == nullptr ? ERROR_INVALID_PARAMETER
                                        : ERROR_NO_MORE_FILES);
        return FALSE;
    }
    std::wcscpy(found->name, search->wideName);
    found->Hold(search->directory);
    return TRUE;
}

HANDLE CreateFoundFile(const FoundName& found, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) {
    const SearchDirectory* directory = found.directory;
    if (directory == nullptr) {
        return CreateFileW(found.name, desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    }
    // The name as the search gave it, after the exact form of its folder.
    const std::wstring& part = directory->Exact().empty() ? directory->Given() : directory->Exact();
    const size_t nameLength = std::wcslen(found.name);
    wchar_t path[2 * MAX_PATH];
    if (part.size() + nameLength < sizeof path / sizeof path[0]) {
        // The usual case, with no allocation.
        std::wmemcpy(path, part.data(), part.size());
        std::wmemcpy(path + part.size(), found.name, nameLength + 1);
        return CreateFileW(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                           flagsAndAttributes, templateFile);
    }
    try {
        const std::wstring whole = part + found.name;
        return CreateFileW(whole.c_str(), desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

HANDLE CreateNamedFile(LPCSTR fileName, UINT codePage, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        std::wstring name;
        if (!Decode(fileName, codePage, &name)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return INVALID_HANDLE_VALUE;
        }
        const std::wstring path = NamedPath(name);
        return CreateFileW(path.c_str(), desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

bool PatternFits(const char* text, size_t length) {
    if (length >= kPatternBytes) {
        return false;
    }
    // With its terminator; a text that does not convert is the search's to
    // refuse.
    const int wide = MultiByteToWideChar(platform::FileCodePage(), 0, text, -1, nullptr, 0);
    return static_cast<size_t>(wide) <= kLongPathCharacters + 1;
}

SearchDirectory::SearchDirectory(std::wstring given, const std::wstring& full)
    : given_(std::move(given)), exact_(ExactFolder(full)), fullLength_(full.size()) {}

FoundName& FoundName::operator=(const FoundName& other) noexcept {
    if (this != &other) {
        Hold(other.directory);
        std::wcscpy(name, other.name);
    }
    return *this;
}

}  // namespace platform
