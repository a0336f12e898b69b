// File mappings, their read-only views, and the guard over a read of one.
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#include "Handles.h"
#include "JoinHalves.h"
#include "LastError.h"
#include "OpenFile.h"
#include "Platform.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;
using platform::OpenFile;

// What a mapping handle stands for: a reference to the open file, whose
// descriptor the views read, and how much of it is mapped.
class Mapping : public platform::HandleObject {
public:
    Mapping(OpenFile* file, uint64_t size)
        : HandleObject(HandleKind::Mapping), file_(file), size_(size) {
        file_->AddRef();
    }

    int Fd() const { return file_->Fd(); }
    uint64_t Size() const { return size_; }

private:
    ~Mapping() override { file_->Release(); }

    OpenFile* const file_;
    const uint64_t size_;
};

// Windows' allocation granularity, at which views start; a multiple of
// every page size Linux runs with.
const uint64_t kGranularity = 64 * 1024;

// The live views, each base address with its length, for UnmapViewOfFile.
class ViewRegistry {
public:
    bool Register(void* base, size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            views_.emplace(reinterpret_cast<uintptr_t>(base), length);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    /// Takes out the view that holds the address (Win32 accepts any address
    /// inside a view), with its base and length: false when none does.
    bool Unregister(const void* address, void** base, size_t* length) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        auto found = views_.upper_bound(at);
        if (found == views_.begin()) {
            return false;
        }
        --found;
        if (at - found->first >= found->second) {
            return false;
        }
        *base = reinterpret_cast<void*>(found->first);
        *length = found->second;
        views_.erase(found);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<uintptr_t, size_t> views_;
};

ViewRegistry& TheViews() {
    // Never destroyed: a view may outlive static destructors.
    static ViewRegistry* views = new ViewRegistry;
    return *views;
}

// A file shrunk by another process while it is mapped makes reads past its
// new end raise SIGBUS. The guard turns that fault, and only that one, into a
// failed read, so one changing file cannot end the whole run.
// Thread-local, so a fault is caught only by the reading thread's guard, and
// only within its view.
thread_local sigjmp_buf t_escape;
thread_local volatile sig_atomic_t t_armed = 0;
thread_local const volatile char* t_begin = nullptr;
thread_local uint64_t t_length = 0;

void OnBusError(int signal, siginfo_t* info, void*) {
    const char* address = static_cast<const char*>(info->si_addr);
    if (t_armed != 0 && address >= t_begin && static_cast<uint64_t>(address - t_begin) < t_length) {
        t_armed = 0;
        siglongjmp(t_escape, 1);
    }
    // Not ours: the default action, once the faulting instruction runs
    // again (or now, for a signal that was sent rather than raised).
    std::signal(signal, SIG_DFL);
    if (info->si_code <= 0) {
        raise(signal);
    }
}

/// Whether the handler is in place: installed once, by whichever thread
/// reads first.
bool Installed() {
    static const bool installed = [] {
        platform::ErrnoGuard keepErrno;
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        // SA_NODEFER leaves SIGBUS unblocked after the jump, so the jump point
        // need not save the signal mask (which would cost a system call a file).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name) {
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

LPVOID WINAPI MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh,
                            DWORD fileOffsetLow, SIZE_T numberOfBytesToMap) {
    platform::ErrnoGuard errnoGuard;
    const Mapping* object =
        static_cast<const Mapping*>(platform::LookupHandle(fileMappingObject, HandleKind::Mapping));
    if (object == nullptr) {
        return nullptr;
    }
    if (desiredAccess != FILE_MAP_READ) {
        SetLastError(ERROR_ACCESS_DENIED);  // the mapping is read-only
        return nullptr;
    }
    const uint64_t offset = JoinHalves(fileOffsetHigh, fileOffsetLow);
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // Win32's answer to a view that starts or ends past the mapping.
    if (offset >= object->Size() || numberOfBytesToMap > object->Size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t length = numberOfBytesToMap != 0 ? numberOfBytesToMap : object->Size() - offset;
    if (length > SIZE_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // No flag or advice measured better than a plain mapping.
    const size_t bytes = static_cast<size_t>(length);
    void* base =
        mmap(nullptr, bytes, PROT_READ, MAP_SHARED, object->Fd(), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!TheViews().Register(base, bytes)) {
        munmap(base, bytes);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return base;
}

BOOL WINAPI UnmapViewOfFile(const void* baseAddress) {
    platform::ErrnoGuard errnoGuard;
    void* base;
    size_t length;
    if (!TheViews().Unregister(baseAddress, &base, &length)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(base, length);
    return TRUE;
}

BOOL WINAPI PrefetchVirtualMemory(HANDLE process, uintptr_t numberOfEntries,
                                  WIN32_MEMORY_RANGE_ENTRY* virtualAddresses, uint32_t flags) {
    platform::ErrnoGuard errnoGuard;
    if (process != GetCurrentProcess() || virtualAddresses == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A hint, as on Windows: pages that cannot be read ahead are read when
    // they are touched.
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (uintptr_t i = 0; i < numberOfEntries; ++i) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(virtualAddresses[i].VirtualAddress);
        const uintptr_t start = begin / page * page;
        madvise(reinterpret_cast<void*>(start), virtualAddresses[i].NumberOfBytes + (begin - start),
                MADV_WILLNEED);
    }
    return TRUE;
}

bool platform::RunGuardedRead(const void* begin, uint64_t length, void (*work)(void*),
                              void* context) {
    if (!Installed()) {
        work(context);
        return true;
    }
    t_begin = static_cast<const volatile char*>(begin);
    t_length = length;
    if (sigsetjmp(t_escape, 0) != 0) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    t_armed = 1;
    work(context);
    t_armed = 0;
    return true;
}
