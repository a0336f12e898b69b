// ReadFile of a file opened by CreateFileA: synchronous, from the file's
// position on, as Win32 reads a disk file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Handles.h"
#include "LastError.h"
#include "OpenFile.h"
#include "Win32Api.h"

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                     LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
    platform::ErrnoGuard errnoGuard;
    if (numberOfBytesRead != nullptr) {
        *numberOfBytesRead = 0;
    }
    const platform::OpenFile* object = static_cast<const platform::OpenFile*>(
        platform::LookupHandle(file, platform::HandleKind::File));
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
            // may then wait. (The open took regular files only, so this is no
            // FIFO that could keep the read waiting for ever.)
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
