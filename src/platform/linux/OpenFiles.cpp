// Files opened for reading and their mappings, over open and fstat; the
// views of a mapping are in Views.cpp.
//
// Linux cannot enforce FILE_SHARE_READ: other processes may still write to
// or truncate a file this layer has open or mapped.
//
// The tool opens, maps, views and closes each file, on several threads at
// once, so the system calls per file are what this layer is tuned for: an
// open from the search's directory and no stat here (the search made one),
// one pread or mmap and munmap for the view, and close. Nothing here is
// shared between handles but the handle table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "ErrnoGuard.h"
#include "Handles.h"
#include "JoinHalves.h"
#include "LastError.h"
#include "Mapping.h"
#include "OpenFile.h"
#include "Platform.h"
#include "RetryOnEintr.h"
#include "SearchDirectory.h"
#include "Win32Api.h"

namespace platform {

bool OpenFile::Size(uint64_t* size) const {
    if (!othersMayWrite_) {
        *size = size_;
        return true;
    }
    struct stat info;
    if (fstat(fd_, &info) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

OpenFile::~OpenFile() { close(fd_); }

}  // namespace platform

namespace {

using platform::HandleKind;
using platform::Mapping;
using platform::OpenFile;

// What CreateFileA takes here: reading an existing file. ERROR_SUCCESS, or
// the code for the caller's mistake.
DWORD CheckOpen(const void* name, DWORD desiredAccess, DWORD creationDisposition,
                HANDLE templateFile) {
    if (name == nullptr || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING) {
        return ERROR_INVALID_PARAMETER;
    }
    if (desiredAccess != GENERIC_READ || templateFile != nullptr ||
        creationDisposition != OPEN_EXISTING) {
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

// Opens `name` from `directoryFd` (AT_FDCWD: as a path) and enters it in the
// table. With `knownSize`, the entry is known to be a regular file of that
// size, so no stat is made: the name is opened without following a link
// (ELOOP should one have taken its place); a FIFO put there cannot stall
// the non-blocking open and fails its view (pread and mmap refuse it), and
// a device can only be put there by whoever may make device nodes.
// Without it, the open's fstat gives the kind and the size, and anything
// but a regular file is refused.
HANDLE Open(int directoryFd, const char* name, const uint64_t* knownSize, DWORD shareMode) {
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (knownSize != nullptr ? O_NOFOLLOW : 0);
    const int fd = platform::RetryOnEintr([=] { return openat(directoryFd, name, flags); });
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    uint64_t size;
    if (knownSize != nullptr) {
        size = *knownSize;
    } else {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            platform::SetLastErrorFromErrno(errno);
            close(fd);
            return INVALID_HANDLE_VALUE;
        }
        if (!S_ISREG(info.st_mode)) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        size = static_cast<uint64_t>(info.st_size);
    }
    // O_NONBLOCK stays on: Linux reads a regular file the same with it or
    // without it (the page cache read path and mmap do not look at it; the
    // one thing that did, mandatory locking, is gone since 5.15), so two
    // fcntl calls a file are saved. ReadWhole clears it should a file system
    // answer EAGAIN after all.
    OpenFile* object = new (std::nothrow) OpenFile(fd, size, (shareMode & FILE_SHARE_WRITE) != 0);
    if (object == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::RegisterHandle(platform::HandlePtr(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
    // Sharing cannot be enforced here; attributes only matter for files
    // created, and this layer creates none.
    static_cast<void>(securityAttributes);
    static_cast<void>(flagsAndAttributes);
    platform::ErrnoGuard errnoGuard;
    const DWORD refused = CheckOpen(fileName, desiredAccess, creationDisposition, templateFile);
    if (refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
    }
    return Open(AT_FDCWD, fileName, nullptr, shareMode);
}

HANDLE platform::CreateFoundFile(const platform::FoundName& found, DWORD desiredAccess,
                                 DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                                 DWORD creationDisposition, DWORD flagsAndAttributes,
                                 HANDLE templateFile) {
    static_cast<void>(securityAttributes);
    static_cast<void>(flagsAndAttributes);
    platform::ErrnoGuard errnoGuard;
    const DWORD refused = CheckOpen(&found, desiredAccess, creationDisposition, templateFile);
    if (refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
    }
    if (found.directory == nullptr) {
        return Open(AT_FDCWD, found.name, nullptr, shareMode);  // the name's bytes as a path
    }
    if (found.kind == FoundName::kNotAFile) {
        SetLastError(ERROR_ACCESS_DENIED);  // as the open of such a file is refused
        return INVALID_HANDLE_VALUE;
    }
    return Open(found.directory->Fd(), found.name,
                found.kind == FoundName::kPlainFile ? &found.size : nullptr, shareMode);
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    platform::ErrnoGuard errnoGuard;
    const OpenFile* object =
        static_cast<const OpenFile*>(platform::LookupHandle(file, HandleKind::File));
    uint64_t size;
    if (object == nullptr || !object->Size(&size)) {
        return INVALID_FILE_SIZE;
    }
    if (fileSizeHigh != nullptr) {
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    const DWORD low = static_cast<DWORD>(size);
    // A true size whose low half looks like the failure value: the caller
    // tells them apart by the last error, as on Win32.
    if (low == INVALID_FILE_SIZE) {
        SetLastError(ERROR_SUCCESS);
    }
    return low;
}

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
    static_cast<void>(attributes);
    platform::ErrnoGuard errnoGuard;
    OpenFile* object = static_cast<OpenFile*>(platform::LookupHandle(file, HandleKind::File));
    if (object == nullptr) {
        return nullptr;
    }
    if (protect != PAGE_READONLY || name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    uint64_t fileSize;
    if (!object->Size(&fileSize)) {
        return nullptr;
    }
    const uint64_t requested = JoinHalves(maximumSizeHigh, maximumSizeLow);
    if (requested == 0 && fileSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    if (requested > fileSize) {
        // A read-only mapping cannot extend the file; Win32 answers a section
        // larger than its file with this code too.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Mapping* mapping = new (std::nothrow) Mapping(object, requested != 0 ? requested : fileSize);
    if (mapping == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return platform::RegisterHandle(platform::HandlePtr(mapping));
}

HANDLE platform::CreateNamedFile(LPCSTR fileName, UINT, DWORD desiredAccess, DWORD shareMode,
                                 LPSECURITY_ATTRIBUTES securityAttributes,
                                 DWORD creationDisposition, DWORD flagsAndAttributes,
                                 HANDLE templateFile) {
    return CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}
