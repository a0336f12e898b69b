// Wildcard enumeration of one directory over getdents64, in the order the
// directory gives its entries (docs/views.md). A name that holds a control
// is handed out with '?' for each, as Windows hands out a name its code page
// cannot hold, with ERROR_INVALID_NAME; the found name keeps the bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Handles.h"
#include "LastError.h"
#include "Platform.h"
#include "SearchDirectory.h"
#include "ShownNames.h"
#include "Wildcard.h"
#include "Win32Api.h"

namespace {

using platform::FoundName;
using platform::HandleKind;

// Some 2,000 entries of short names: enough that the calls cost little
// beside the entries, few enough that the first reach the caller at once.
constexpr size_t kDirectoryBuffer = 64 * 1024;

class Search : public platform::HandleObject {
public:
    /// Compiles the pattern; may throw std::bad_alloc.
    explicit Search(const char* pattern) : HandleObject(HandleKind::Find), pattern_(pattern) {}
    ~Search() override {
        if (directory_ != nullptr) {
            directory_->Release();  // closed with the last found name
        }
    }

    /// Opens the pattern's directory part (`prefix`, "" for the current
    /// directory), which the found names keep: false, with the last error
    /// set, when it cannot be opened. May throw std::bad_alloc.
    bool Open(const std::string& prefix);

    /// Fills the entry with the next match (ERROR_INVALID_NAME for a control
    /// shown as '?'): true; false at the end or on a read error, with the
    /// last error set, the entry left as it was.
    bool Next(WIN32_FIND_DATAA* entry);

    /// The exact name of the entry Next filled last: false, with the last
    /// error set, when there is none.
    bool Found(FoundName* found) const;

    /// Whether the next Next reads the directory again.
    bool BufferUsedUp() const { return at_ >= got_; }

private:
    /// Reads the next entries: false at the end or on an error.
    bool Read();

    platform::SearchDirectory* directory_ = nullptr;  // null once the search has ended
    platform::WildcardPattern pattern_;
    alignas(8) char buffer_[kDirectoryBuffer];
    long got_ = 0;                   // bytes of entries in the buffer
    long at_ = 0;                    // where the next entry starts
    const char* current_ = nullptr;  // the name Next handed out last, in the buffer
    FoundName::Kind currentKind_ = FoundName::kUnchecked;
};

// What the entry is, from its type in the directory, or, for a link or an
// entry of no given type, from a stat of what the name leads to now (a
// dangling or looping link as itself): false when it has vanished since. One
// that cannot be examined is handed out to be looked at by its open.
bool KindOf(int directoryFd, const char* name, unsigned char type, bool* directory,
            FoundName::Kind* kind) {
    *directory = false;
    switch (type) {
    case DT_DIR:
        *directory = true;
        return true;
    case DT_REG:
        *kind = FoundName::kPlainFile;
        return true;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        *kind = FoundName::kNotAFile;  // a FIFO, socket or device
        return true;
    }
    struct stat info;
    if (fstatat(directoryFd, name, &info, 0) != 0 &&
        fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        *kind = FoundName::kUnchecked;
        return errno != ENOENT;
    }
    *directory = S_ISDIR(info.st_mode);
    *kind = S_ISREG(info.st_mode) ? FoundName::kUnchecked : FoundName::kNotAFile;
    return true;
}

bool Search::Read() {
    at_ = 0;
    got_ = 0;
    if (directory_ == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    const ssize_t got = platform::RetryOnEintr(
        [&] { return getdents64(directory_->Fd(), buffer_, kDirectoryBuffer); });
    if (got > 0) {
        got_ = got;
        return true;
    }
    // An error ends the listing where it came: the end is told once, with
    // that error, by the call that meets it.
    SetLastError(got < 0 ? platform::ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
    return false;
}

bool Search::Next(WIN32_FIND_DATAA* entry) {
    for (;;) {
        if (at_ >= got_ && !Read()) {
            break;
        }
        const dirent64* item = reinterpret_cast<const dirent64*>(buffer_ + at_);
        at_ += item->d_reclen;
        const char* name = item->d_name;
        const size_t length = std::strlen(name);
        bool directory;
        if (!pattern_.Matches(name, length) ||
            !KindOf(directory_->Fd(), name, item->d_type, &directory, &currentKind_)) {
            continue;
        }
        std::memset(entry, 0, sizeof *entry);
        DWORD attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : 0;
        // Dotfiles are what Linux hides, so they carry the hidden attribute.
        if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        }
        entry->dwFileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
        // Linux names are at most 255 bytes, well inside cFileName (zeroed).
        std::memcpy(entry->cFileName, name, length);
        current_ = name;
        if (platform::ShowControls(entry->cFileName, length)) {
            SetLastError(ERROR_INVALID_NAME);
        }
        return true;
    }
    current_ = nullptr;
    // The directory stays open only for the found names still held.
    if (directory_ != nullptr) {
        directory_->Release();
        directory_ = nullptr;
    }
    return false;
}

bool Search::Found(FoundName* found) const {
    if (current_ == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    std::memcpy(found->name, current_, std::strlen(current_) + 1);
    found->Hold(directory_);
    found->kind = currentKind_;
    return true;
}

// Close-on-exec, and never blocking on whatever the path names.
bool Search::Open(const std::string& prefix) {
    const char* path = prefix.empty() ? "." : prefix.c_str();
    const int fd = platform::RetryOnEintr(
        [&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        SetLastError(missing ? ERROR_PATH_NOT_FOUND : platform::ErrorFromErrno(errno));
        return false;
    }
    try {
        directory_ = new platform::SearchDirectory(fd, prefix);
    } catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    return true;
}

}  // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData) {
    platform::ErrnoGuard errnoGuard;
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        // The directory part keeps its final "/", so "/x*" searches "/".
        const char* slash = std::strrchr(fileName, '/');
        const char* lastComponent = slash != nullptr ? slash + 1 : fileName;
        Search* search = new Search(lastComponent);
        platform::HandlePtr owner(search);
        if (!search->Open(std::string(fileName, lastComponent))) {
            return INVALID_HANDLE_VALUE;
        }
        WIN32_FIND_DATAA first;
        if (!search->Next(&first)) {
            // An empty last component ("sub/") matches nothing either.
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                SetLastError(ERROR_FILE_NOT_FOUND);
            }
            return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = platform::RegisterHandle(std::move(owner));
        if (handle == nullptr) {
            return INVALID_HANDLE_VALUE;
        }
        *findData = first;
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData) {
    platform::ErrnoGuard errnoGuard;
    platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    if (object == nullptr) {
        return FALSE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return static_cast<Search*>(object)->Next(findData) ? TRUE : FALSE;
}

BOOL platform::GetFoundName(HANDLE findFile, platform::FoundName* found) {
    platform::ErrnoGuard errnoGuard;
    const platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    if (object == nullptr) {
        return FALSE;
    }
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return static_cast<const Search*>(object)->Found(found) ? TRUE : FALSE;
}

bool platform::FindNextMayWait(HANDLE findFile) {
    platform::ErrnoGuard errnoGuard;
    const platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    return object == nullptr || static_cast<const Search*>(object)->BufferUsedUp();
}

BOOL WINAPI FindClose(HANDLE findFile) {
    platform::ErrnoGuard errnoGuard;
    platform::HandlePtr released =
        platform::UnregisterHandle(findFile, HandleKind::Find, HandleKind::Find);
    return released != nullptr ? TRUE : FALSE;
}

platform::FoundName& platform::FoundName::operator=(const FoundName& other) noexcept {
    if (this != &other) {
        Hold(other.directory);
        std::memcpy(name, other.name, std::strlen(other.name) + 1);
        kind = other.kind;
    }
    return *this;
}

std::string platform::FoundName::Path() const {
    return directory != nullptr ? directory->Prefix() + name : std::string(name);
}
