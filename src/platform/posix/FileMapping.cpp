// Files opened for reading and their read-only views, over open, fstat and
// mmap.
//
// Linux cannot enforce FILE_SHARE_READ: other processes may still write to
// or truncate a file this layer has open or mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "ErrnoGuard.h"
#include "Handles.h"
#include "LastError.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::HandleObject;

// A descriptor owned by a handle: a file, or a mapping's own duplicate of it
// (so that the file handle may be closed first).
class Descriptor : public HandleObject {
public:
    Descriptor(HandleKind kind, int fd, uint64_t size) : HandleObject(kind), fd_(fd), size_(size) {}
    ~Descriptor() override { close(fd_); }

    int Fd() const { return fd_; }
    /// A mapping's size; unused for a file, whose size is asked of fstat.
    uint64_t Size() const { return size_; }

private:
    int fd_;
    uint64_t size_;
};

Descriptor* LookupDescriptor(HANDLE handle, HandleKind kind) {
    return static_cast<Descriptor*>(platform::LookupHandle(handle, kind));
}

HANDLE RegisterDescriptor(HandleKind kind, int fd, uint64_t size) {
    std::unique_ptr<Descriptor> object(new (std::nothrow) Descriptor(kind, fd, size));
    if (object == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return platform::RegisterHandle(std::move(object));
}

// --- Views -----------------------------------------------------------------
//
// How a view is made stays inside MakeView and DropView; the registry
// records, per live view, what DropView needs to undo it.

struct View {
    size_t length;
};

class ViewRegistry {
public:
    bool Add(void* base, const View& view) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            views_.emplace(reinterpret_cast<uintptr_t>(base), view);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    /// Takes out the view that holds the address (Win32 accepts any address
    /// inside a view): its base and record; false when none does.
    bool Remove(const void* address, void** base, View* view) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        auto next = views_.upper_bound(at);
        if (next == views_.begin()) {
            return false;
        }
        const auto found = std::prev(next);
        if (at - found->first >= found->second.length) {
            return false;
        }
        *base = reinterpret_cast<void*>(found->first);
        *view = found->second;
        views_.erase(found);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<uintptr_t, View> views_;
};

ViewRegistry& TheViews() {
    static ViewRegistry* views = new ViewRegistry;  // outlives static destructors
    return *views;
}

void* MakeView(int fd, size_t length) {
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    return base != MAP_FAILED ? base : nullptr;
}

void DropView(void* base, const View& view) { munmap(base, view.length); }

// --- Opening ---------------------------------------------------------------

int OpenRetrying(const char* name, int flags) {
    int fd;
    do {
        fd = open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
    // Sharing cannot be enforced here; attributes only matter for files
    // created with content, and new files here are always empty.
    static_cast<void>(shareMode);
    static_cast<void>(securityAttributes);
    static_cast<void>(flagsAndAttributes);
    platform::ErrnoGuard errnoGuard;

    if (fileName == nullptr || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (desiredAccess != GENERIC_READ || templateFile != nullptr ||
        (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }

    // Non-blocking, so that a FIFO or a device cannot stall the open; such
    // files are refused below anyway.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = OpenRetrying(fileName, flags);
    if (fd < 0 && errno == ENOENT && creationDisposition == OPEN_ALWAYS) {
        // Create only a new plain file: O_EXCL and O_NOFOLLOW refuse a
        // dangling link planted at the name, so nothing is created where it
        // points.
        fd = OpenRetrying(fileName, flags | O_CREAT | O_EXCL | O_NOFOLLOW);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // Something appeared at the name meanwhile: open what is there.
            fd = OpenRetrying(fileName, flags);
        } else if (errno == ENOENT) {
            // Creating fails this way only when a directory is missing.
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }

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
    // A regular file after all: later reads may block as usual.
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags >= 0) {
        fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    }

    HANDLE handle = RegisterDescriptor(HandleKind::File, fd, 0);
    if (handle == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    // As on Win32, OPEN_ALWAYS tells through the last error whether the file
    // was there already.
    if (creationDisposition == OPEN_ALWAYS) {
        SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    }
    return handle;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    platform::ErrnoGuard errnoGuard;
    const Descriptor* object = LookupDescriptor(file, HandleKind::File);
    if (object == nullptr) {
        return INVALID_FILE_SIZE;
    }
    struct stat info;
    if (fstat(object->Fd(), &info) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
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
    const Descriptor* object = LookupDescriptor(file, HandleKind::File);
    if (object == nullptr) {
        return nullptr;
    }
    if (protect != PAGE_READONLY || name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    struct stat info;
    if (fstat(object->Fd(), &info) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    const uint64_t requested = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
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
    const int fd = fcntl(object->Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    return RegisterDescriptor(HandleKind::Mapping, fd, requested != 0 ? requested : fileSize);
}

LPVOID WINAPI MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh,
                            DWORD fileOffsetLow, SIZE_T numberOfBytesToMap) {
    platform::ErrnoGuard errnoGuard;
    const Descriptor* object = LookupDescriptor(fileMappingObject, HandleKind::Mapping);
    if (object == nullptr) {
        return nullptr;
    }
    if (desiredAccess != FILE_MAP_READ) {
        SetLastError(ERROR_ACCESS_DENIED);  // the mapping is read-only
        return nullptr;
    }
    if (fileOffsetHigh != 0 || fileOffsetLow != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (numberOfBytesToMap > object->Size()) {
        SetLastError(ERROR_ACCESS_DENIED);  // Win32's answer to a view past the mapping
        return nullptr;
    }
    const uint64_t length = numberOfBytesToMap != 0 ? numberOfBytesToMap : object->Size();
    if (length > SIZE_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const View view = {static_cast<size_t>(length)};
    void* base = MakeView(object->Fd(), view.length);
    if (base == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!TheViews().Add(base, view)) {
        DropView(base, view);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
    platform::ErrnoGuard errnoGuard;
    void* base;
    View view;
    if (!TheViews().Remove(baseAddress, &base, &view)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    DropView(base, view);
    return TRUE;
}
