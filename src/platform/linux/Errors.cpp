// The last-error code, its translation from errno and its message texts.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LastError.h"
#include "Win32Api.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct Message {
    DWORD code;
    const char* text;
};

// One sentence per code this layer produces, plus the usual neighbours. Each
// ends in CR LF, as the system's own texts do, so a caller that prints one
// gets the same line ending on every platform.
const Message kMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_FILE_NOT_FOUND, "No file of that name was found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "A directory named in the path does not exist.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open in this process or in the system.\r\n"},
    {ERROR_ACCESS_DENIED,
     "Access was refused: the permissions or the kind of file do not allow it.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not open, or not of the kind this call needs.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "There is not enough memory or address space to complete the operation.\r\n"},
    {ERROR_NO_MORE_FILES, "The search has no more entries.\r\n"},
    {ERROR_WRITE_PROTECT, "The file system is mounted read-only.\r\n"},
    {ERROR_WRITE_FAULT, "The output could not be written.\r\n"},
    {ERROR_READ_FAULT, "The file could not be read: it shrank or failed while being read.\r\n"},
    {ERROR_GEN_FAILURE, "The system call failed for a reason that has no closer code.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use in a way that does not allow this access.\r\n"},
    {ERROR_NOT_SUPPORTED, "This kind of request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "A file of that name exists already.\r\n"},
    {ERROR_INVALID_PARAMETER, "An argument of the call is not valid.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended: no one reads its other end.\r\n"},
    {ERROR_DISK_FULL, "There is no space left on the device.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the result.\r\n"},
    {ERROR_INVALID_NAME,
     "The file name is not valid on Windows: each control character in it is shown as '?'.\r\n"},
    {ERROR_ALREADY_EXISTS, "The object existed already.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or the path is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file is too large for this operation.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this error code.\r\n"},
    {ERROR_INVALID_ADDRESS, "The address does not lie in a mapped view.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags of the call are not valid.\r\n"},
    {ERROR_FILE_INVALID, "The file cannot be mapped: it is empty or no longer valid.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "A character of the name has no equivalent in the code page.\r\n"},
    {ERROR_IO_DEVICE, "The device reported an input/output error.\r\n"},
    {ERROR_MAPPED_ALIGNMENT,
     "The view's offset is not a multiple of the allocation granularity.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "There is no message text in the language asked for.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME,
     "The name cannot be resolved: it runs through too many symbolic links.\r\n"},
};

const char* FindMessage(DWORD code) {
    for (const Message& message : kMessages) {
        if (message.code == code) {
            return message.text;
        }
    }
    return nullptr;
}

// The texts are English only: the neutral language (0), the user's default
// (0x400) and English (primary language 9) in any sublanguage are served.
bool LanguageServed(DWORD languageId) {
    return languageId == 0 || languageId == 0x400 || (languageId & 0x3FF) == 0x09;
}

struct Translation {
    int error;
    DWORD code;
};

const Translation kFromErrno[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    // Opening a socket, or a device node without a driver: a kind of file
    // this layer refuses anyway.
    {ENXIO, ERROR_ACCESS_DENIED},
    {ENODEV, ERROR_ACCESS_DENIED},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EIO, ERROR_IO_DEVICE},
    {EBADF, ERROR_INVALID_HANDLE},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EROFS, ERROR_WRITE_PROTECT},
    // Standard output's reader is gone (and SIGPIPE is ignored).
    {EPIPE, ERROR_BROKEN_PIPE},
    // A lease or a busy text file: someone else's use of the file is in the way.
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_SHARING_VIOLATION},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EOVERFLOW, ERROR_FILE_TOO_LARGE},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
};

DWORD Fail(DWORD code) {
    t_lastError = code;
    return 0;
}

}  // namespace

namespace platform {

DWORD ErrorFromErrno(int error) {
    for (const Translation& translation : kFromErrno) {
        if (translation.error == error) {
            return translation.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int error) { t_lastError = ErrorFromErrno(error); }

}  // namespace platform

DWORD WINAPI GetLastError() { return t_lastError; }

void WINAPI SetLastError(DWORD errorCode) { t_lastError = errorCode; }

// The system's texts only, so no source, and they have no inserts to fill.
DWORD WINAPI FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list*) {
    platform::ErrnoGuard errnoGuard;

    const DWORD known = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                        FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if ((flags & ~known) != 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!LanguageServed(languageId)) {
        return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    }
    const char* text = FindMessage(messageId);
    if (text == nullptr) {
        return Fail(ERROR_MR_MID_NOT_FOUND);
    }
    const size_t length = std::strlen(text);

    char* into = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // The buffer argument is really where the heap pointer goes; size is
        // then the least number of characters to allocate.
        into = static_cast<char*>(std::malloc(length + 1 > size ? length + 1 : size));
        if (into == nullptr) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        *reinterpret_cast<char**>(buffer) = into;
    } else if (length + 1 > size) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(into, text, length + 1);
    return static_cast<DWORD>(length);
}

void* WINAPI LocalFree(void* mem) {
    platform::ErrnoGuard errnoGuard;
    std::free(mem);
    return nullptr;
}
