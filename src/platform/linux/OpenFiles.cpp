// Files opened for reading, and read: an open from the search's directory and
// one fstat, which GetFileInformationByHandle answers from. Linux cannot
// enforce the sharing: other processes may still write to or truncate an
// open file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "FileTimes.h"
#include "Handles.h"
#include "LastError.h"
#include "OpenFile.h"
#include "Platform.h"
#include "SearchDirectory.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::OpenFile;

// What CreateFileA takes here, reading an existing file: false, with the code
// for the caller's mistake, for anything else.
bool CheckOpen(const void* name, DWORD desiredAccess, DWORD creationDisposition,
               HANDLE templateFile) {
    if (name == nullptr || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (desiredAccess != GENERIC_READ || templateFile != nullptr ||
        creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

// Opens `name` from `directoryFd` (AT_FDCWD: as a path) and enters it in the
// table; `noFollow`: the name was a regular file itself when found, so a
// link put in its place since is refused (ELOOP). The open never blocks (a
// FIFO put there opens at once), and its fstat refuses anything but a
// regular file, so that no device, FIFO or socket is ever read.
HANDLE Open(int directoryFd, const char* name, bool noFollow, DWORD shareMode) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    const int fd = platform::RetryOnEintr([=] { return openat(directoryFd, name, flags); });
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    const bool stated = fstat(fd, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
        SetLastError(stated ? ERROR_ACCESS_DENIED : platform::ErrorFromErrno(errno));
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK stays on, saving two fcntl calls a file: Linux reads a
    // regular file the same with it or without it (from 5.15 on it has no
    // mandatory locking, the one thing that looked at it). ReadFile clears
    // it should a file system answer EAGAIN after all.
    platform::OpenedFacts facts;
    facts.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    facts.created = platform::FileTimeOf(platform::TicksFromTimespec(info.st_ctim));
    facts.accessed = platform::FileTimeOf(platform::TicksFromTimespec(info.st_atim));
    facts.written = platform::FileTimeOf(platform::TicksFromTimespec(info.st_mtim));
    facts.device = static_cast<uint64_t>(info.st_dev);
    facts.index = static_cast<uint64_t>(info.st_ino);
    facts.links = static_cast<uint32_t>(info.st_nlink);
    // Read-only when no write permission bit is set at all.
    facts.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    OpenFile* object = new (std::nothrow) OpenFile(fd, facts, (shareMode & FILE_SHARE_WRITE) != 0);
    if (object == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::RegisterHandle(platform::HandlePtr(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

}  // namespace

bool platform::OpenFile::Size(uint64_t* size) const {
    if (!othersMayWrite_) {
        *size = facts_.size;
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

// Attributes (security and flags) only matter for files created, and this
// layer creates none.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                          HANDLE templateFile) {
    platform::ErrnoGuard errnoGuard;
    if (!CheckOpen(fileName, desiredAccess, creationDisposition, templateFile)) {
        return INVALID_HANDLE_VALUE;
    }
    return Open(AT_FDCWD, fileName, false, shareMode);
}

HANDLE platform::CreateFoundFile(const platform::FoundName& found, DWORD desiredAccess,
                                 DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                                 DWORD, HANDLE templateFile) {
    platform::ErrnoGuard errnoGuard;
    if (!CheckOpen(&found, desiredAccess, creationDisposition, templateFile)) {
        return INVALID_HANDLE_VALUE;
    }
    if (found.directory == nullptr) {
        return Open(AT_FDCWD, found.name, false, shareMode);  // the name's bytes as a path
    }
    if (found.kind == FoundName::kNotAFile) {
        // Refused as its open would be, but without the open, which a
        // device or a FIFO's writer could notice.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!found.directory->InThisTable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return Open(found.directory->Fd(), found.name, found.kind == FoundName::kPlainFile, shareMode);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
    platform::ErrnoGuard errnoGuard;
    const OpenFile* object =
        static_cast<const OpenFile*>(platform::LookupHandle(file, HandleKind::File));
    if (object == nullptr) {
        return FALSE;
    }
    if (information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const platform::OpenedFacts& facts = object->AtOpen();
    BY_HANDLE_FILE_INFORMATION out = {};
    out.dwFileAttributes = facts.readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    out.ftCreationTime = facts.created;
    out.ftLastAccessTime = facts.accessed;
    out.ftLastWriteTime = facts.written;
    out.dwVolumeSerialNumber = static_cast<DWORD>(facts.device);
    out.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    out.nFileSizeLow = static_cast<DWORD>(facts.size);
    out.nNumberOfLinks = facts.links;
    out.nFileIndexHigh = static_cast<DWORD>(facts.index >> 32);
    out.nFileIndexLow = static_cast<DWORD>(facts.index);
    *information = out;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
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

// Synchronous, from the file's position on, as Win32 reads a disk file.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                     DWORD* numberOfBytesRead, LPOVERLAPPED overlapped) {
    platform::ErrnoGuard errnoGuard;
    if (numberOfBytesRead != nullptr) {
        *numberOfBytesRead = 0;
    }
    const OpenFile* object =
        static_cast<const OpenFile*>(platform::LookupHandle(file, HandleKind::File));
    if (object == nullptr) {
        return FALSE;
    }
    if (overlapped != nullptr || numberOfBytesRead == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // this layer's handles are synchronous
        return FALSE;
    }
    // A disk file gives every byte asked for up to its end, so a read here
    // comes back short only at the end.
    unsigned char* into = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    bool madeBlocking = false;
    while (done < numberOfBytesToRead) {
        const ssize_t got = read(object->Fd(), into + done, numberOfBytesToRead - done);
        if (got > 0) {
            done += static_cast<DWORD>(got);
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN && !madeBlocking) {
            // The open's O_NONBLOCK, heeded after all by a file system, which
            // may then wait (the open took regular files only: no FIFO).
            const int flags = fcntl(object->Fd(), F_GETFL);
            madeBlocking = flags >= 0 && fcntl(object->Fd(), F_SETFL, flags & ~O_NONBLOCK) == 0;
            if (!madeBlocking) {
                platform::SetLastErrorFromErrno(EAGAIN);
                return FALSE;
            }
        } else if (errno != EINTR) {
            platform::SetLastErrorFromErrno(errno);
            *numberOfBytesRead = done;
            return FALSE;
        }
    }
    *numberOfBytesRead = done;
    return TRUE;
}
