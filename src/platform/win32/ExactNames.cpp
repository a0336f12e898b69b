// The search and the open of what it found, over the wide calls, so that a
// name the ANSI code page cannot hold still leads to its own file.
//
// The system's ANSI calls convert each found name with best-fit mapping
// ("ａ.txt" comes back as "a.txt", "中.txt" as "?.txt"), and opening the
// converted name then reaches another file, or none. Here every search keeps
// its current entry's wide name, and the caller takes that name with the
// entry (GetFoundName) and opens the entry by it (CreateFoundFile).
//
// A path of MAX_PATH or more goes to the wide calls in the long form
// ("\\?\" and the full path), which needs no long path support from the
// system; every shorter one goes as the pattern gave it, as before. The same
// holds for the open of a path a list names (CreateNamedFile).
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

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

/// The code page the ANSI file calls use.
UINT FileCodePage() { return AreFileApisANSI() ? GetACP() : GetOEMCP(); }

/// `length` bytes of `text` in the file code page as wide text, converted
/// as the ANSI call would take them. May throw std::bad_alloc.
std::wstring Widen(const char* text, size_t length) {
    std::wstring wide;
    if (length == 0) {
        return wide;
    }
    const int bytes = static_cast<int>(length);
    const int size = MultiByteToWideChar(FileCodePage(), 0, text, bytes, nullptr, 0);
    if (size > 0) {
        wide.resize(static_cast<size_t>(size));
        MultiByteToWideChar(FileCodePage(), 0, text, bytes, &wide[0], size);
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

/// Length of the longest run of whole characters at the start of `text`
/// that fits in `limit` bytes.
size_t WholeCharacters(const char* text, size_t limit, UINT codePage) {
    size_t fits = 0;
    for (size_t at = 0; text[at] != '\0';) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        if (codePage == CP_UTF8) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        } else if (IsDBCSLeadByteEx(codePage, lead) && text[at + 1] != '\0') {
            length = 2;
        }
        if (at + length > limit) {
            break;
        }
        at += length;
        fits = at;
    }
    return fits;
}

/// Writes the name in the file code page into `out` (of `size` bytes):
/// each character the code page holds as itself, each other one as '?'.
/// Returns ERROR_SUCCESS when that is the name exactly, else why it is not.
DWORD Narrow(const wchar_t* wide, char* out, int size) {
    const UINT codePage = FileCodePage();
    wchar_t copy[MAX_PATH];
    DWORD result = ERROR_SUCCESS;
    int length = 0;
    char longer[4 * MAX_PATH];
    if (codePage == CP_UTF8) {
        // UTF-8 holds every character; only an unpaired surrogate has no
        // form in it, and takes no default character from the call.
        size_t n = 0;
        for (; wide[n] != L'\0' && n + 2 < MAX_PATH; ++n) {
            copy[n] = wide[n];
            const bool high = wide[n] >= 0xD800 && wide[n] <= 0xDBFF;
            const bool low = wide[n] >= 0xDC00 && wide[n] <= 0xDFFF;
            const bool lowNext = wide[n + 1] >= 0xDC00 && wide[n + 1] <= 0xDFFF;
            if (high && lowNext) {
                ++n;
                copy[n] = wide[n];
            } else if (high || low) {
                copy[n] = L'?';
                result = ERROR_NO_UNICODE_TRANSLATION;
            }
        }
        copy[n] = L'\0';
        length = WideCharToMultiByte(CP_UTF8, 0, copy, -1, longer, sizeof longer, nullptr, nullptr);
    } else {
        // No best fit: a character the code page lacks becomes '?', never a
        // look-alike that names another file.
        BOOL usedDefault = FALSE;
        length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, -1, longer,
                                     sizeof longer, "?", &usedDefault);
        if (usedDefault) {
            result = ERROR_NO_UNICODE_TRANSLATION;
        }
    }
    if (length <= 0) {
        std::strcpy(out, "?");
        return ERROR_NO_UNICODE_TRANSLATION;
    }
    if (length > size) {
        // A name of many double-byte characters can outgrow the record: it
        // is cut after its last whole character that fits.
        longer[WholeCharacters(longer, static_cast<size_t>(size - 1), codePage)] = '\0';
        result = ERROR_FILENAME_EXCED_RANGE;
    }
    std::strcpy(out, longer);
    return result;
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
    const DWORD nameResult = Narrow(found.cFileName, entry->cFileName, sizeof entry->cFileName);
    // The short name is the system's own, in plain characters; one that
    // does not come through whole is left out.
    if (Narrow(found.cAlternateFileName, entry->cAlternateFileName,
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
    // The directory part, by the rule the driver forms its paths with.
    size_t directoryLength = 0;
    for (size_t i = 0; fileName[i] != '\0'; ++i) {
        if (IsDirSeparator(fileName[i])) {
            directoryLength = i + 1;
        }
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
        // the system's ANSI call would pass it on.
        std::wstring directory = Widen(fileName, directoryLength);
        const std::wstring last =
            Widen(fileName + directoryLength, std::strlen(fileName + directoryLength));
        const std::wstring full = FullDirectory(directory);
        search->directory = new platform::SearchDirectory(std::move(directory), full);
        const platform::SearchDirectory& part = *search->directory;
        const std::wstring pattern =
            (part.NeedsLongForm(last.size()) ? part.LongForm() : part.Given()) + last;
        search->system = FindFirstFileW(pattern.c_str(), &found);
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
    const size_t nameLength = std::wcslen(found.name);
    if (directory == nullptr) {
        return CreateFileW(found.name, desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    }
    const bool longForm = directory->NeedsLongForm(nameLength);
    const std::wstring& part = longForm ? directory->LongForm() : directory->Given();
    if (!longForm && part.size() + nameLength < MAX_PATH) {
        // The usual case, with no allocation.
        wchar_t path[MAX_PATH];
        std::wmemcpy(path, part.data(), part.size());
        std::wmemcpy(path + part.size(), found.name, nameLength + 1);
        return CreateFileW(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                           flagsAndAttributes, templateFile);
    }
    try {
        const std::wstring path = part + found.name;
        return CreateFileW(path.c_str(), desiredAccess, shareMode, securityAttributes,
                           creationDisposition, flagsAndAttributes, templateFile);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

HANDLE CreateNamedFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) {
    // A path short as given and in full goes to the ANSI call as it always
    // has, its errors and all; so does one whose full path the system does
    // not give.
    if (fileName == nullptr || std::strlen(fileName) < MAX_PATH) {
        char full[MAX_PATH];
        const DWORD fullLength =
            fileName != nullptr ? GetFullPathNameA(fileName, MAX_PATH, full, nullptr) : 0;
        if (fullLength < MAX_PATH) {
            return ::CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                 creationDisposition, flagsAndAttributes, templateFile);
        }
    }
    try {
        // The whole path resolved as the short form's call resolves it
        // ("." and ".." parts, either separator), since the long form is
        // taken as it stands.
        const std::wstring given = Widen(fileName, std::strlen(fileName));
        const std::wstring full = FullPath(given.c_str());
        const bool longForm = SearchDirectory::IsLong(given.size(), full.size());
        const std::wstring path =
            longForm && !full.empty() ? SearchDirectory::LongFormOf(full) : given;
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
    const int wide = MultiByteToWideChar(FileCodePage(), 0, text, -1, nullptr, 0);
    return static_cast<size_t>(wide) <= kLongPathCharacters + 1;
}

SearchDirectory::SearchDirectory(std::wstring given, const std::wstring& full)
    : given_(std::move(given)), longForm_(LongFormOf(full)), fullLength_(full.size()) {}

std::wstring SearchDirectory::LongFormOf(const std::wstring& full) {
    if (full.empty()) {
        return std::wstring();
    }
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) {
        return full;  // already a device path, taken as it is
    }
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

FoundName& FoundName::operator=(const FoundName& other) noexcept {
    if (this != &other) {
        Hold(other.directory);
        std::wcscpy(name, other.name);
    }
    return *this;
}

void FoundName::Hold(SearchDirectory* other) noexcept {
    if (other == directory) {
        return;
    }
    if (other != nullptr) {
        other->AddRef();
    }
    if (directory != nullptr) {
        directory->Release();
    }
    directory = other;
}

}  // namespace platform
