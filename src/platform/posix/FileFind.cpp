// Wildcard enumeration of one directory over opendir/readdir and stat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ErrnoGuard.h"
#include "FileTimes.h"
#include "Handles.h"
#include "LastError.h"
#include "RetryOnEintr.h"
#include "Wildcard.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;

// One search: the open directory stream, from FindFirstFileA to FindClose,
// and the compiled last component of the pattern.
class Search : public platform::HandleObject {
public:
    /// Compiles the pattern; may throw std::bad_alloc.
    explicit Search(const char* pattern) : HandleObject(HandleKind::Find), pattern_(pattern) {}
    ~Search() override {
        if (directory_ != nullptr) {
            closedir(directory_);
        }
    }

    /// Opens the directory to search: false, with the last error set, when
    /// it cannot be.
    bool Open(const std::string& path);

    /// Fills the entry with the next match: true; false at the end or on a
    /// read error, with the last error set.
    bool Next(WIN32_FIND_DATAA* entry);

private:
    DIR* directory_ = nullptr;
    platform::WildcardPattern pattern_;
    bool ended_ = false;
};

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills the record for one entry; false when the entry has vanished since
// readdir returned it.
bool Describe(int directoryFd, const dirent& item, WIN32_FIND_DATAA* entry) {
    std::memset(entry, 0, sizeof *entry);
    struct stat info;
    bool known = true;
    // A link counts as what it points to; a dangling or looping one as
    // itself, a plain entry.
    if (fstatat(directoryFd, item.d_name, &info, 0) != 0 &&
        fstatat(directoryFd, item.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        // Listed but not examinable (a directory readable without search
        // permission): report the name with what readdir told.
        known = false;
    }

    DWORD attributes = 0;
    const bool directory = known ? S_ISDIR(info.st_mode) : item.d_type == DT_DIR;
    if (directory) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    // Read-only when no write permission bit is set at all.
    if (known && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Dotfiles are what Linux hides, so they carry the hidden attribute.
    if (item.d_name[0] == '.' && !IsDotOrDotDot(item.d_name)) {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    entry->dwFileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;

    if (known) {
        if (!directory && info.st_size > 0) {
            const uint64_t size = static_cast<uint64_t>(info.st_size);
            entry->nFileSizeLow = static_cast<DWORD>(size);
            entry->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
        entry->ftCreationTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_ctim));
        entry->ftLastAccessTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_atim));
        entry->ftLastWriteTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_mtim));
    }
    // Linux names are at most 255 bytes, well inside cFileName.
    std::strncpy(entry->cFileName, item.d_name, sizeof entry->cFileName - 1);
    return true;
}

bool Search::Next(WIN32_FIND_DATAA* entry) {
    if (ended_) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    const int directoryFd = dirfd(directory_);
    for (;;) {
        errno = 0;
        const dirent* item = readdir(directory_);
        if (item == nullptr) {
            ended_ = true;
            if (errno != 0) {
                platform::SetLastErrorFromErrno(errno);
            } else {
                SetLastError(ERROR_NO_MORE_FILES);
            }
            return false;
        }
        if (pattern_.Matches(item->d_name, std::strlen(item->d_name)) &&
            Describe(directoryFd, *item, entry)) {
            return true;
        }
    }
}

// Close-on-exec, and never blocking on whatever the path names.
bool Search::Open(const std::string& path) {
    const int fd = platform::RetryOnEintr([&] {
        return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    });
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else {
            platform::SetLastErrorFromErrno(errno);
        }
        return false;
    }
    directory_ = fdopendir(fd);
    if (directory_ == nullptr) {
        platform::SetLastErrorFromErrno(errno);
        close(fd);
        return false;
    }
    return true;
}

}  // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    platform::ErrnoGuard errnoGuard;
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        // The directory part keeps its final "/", so "/x*" searches "/".
        const char* slash = std::strrchr(fileName, '/');
        const std::string directoryPath =
            slash != nullptr ? std::string(fileName, slash + 1) : std::string(".");
        const char* lastComponent = slash != nullptr ? slash + 1 : fileName;

        Search* search = new Search(lastComponent);
        platform::HandlePtr owner(search);
        if (!search->Open(directoryPath)) {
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

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    platform::ErrnoGuard errnoGuard;
    platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    if (object == nullptr) {
        return FALSE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAA next;
    if (!static_cast<Search*>(object)->Next(&next)) {
        return FALSE;
    }
    *findData = next;
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE findFile) {
    platform::ErrnoGuard errnoGuard;
    platform::HandlePtr released =
        platform::ReleaseHandle(findFile, HandleKind::Find, HandleKind::Find);
    return released != nullptr ? TRUE : FALSE;
}
