// What a file handle stands for: an open file's descriptor and what its
// fstat at open said of it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "Handles.h"
#include "Win32Api.h"

namespace platform {

/// What GetFileInformationByHandle tells of an open file, as its fstat at
/// open found it: not the whole stat, which on 64-bit ARM would make a handle
/// as large as the engine, whose tests fail allocations by size.
struct OpenedFacts {
    uint64_t size;
    FILETIME created;
    FILETIME accessed;
    FILETIME written;
    uint64_t device;
    uint64_t index;
    uint32_t links;
    bool readOnly;
};

/// The file handle and each of its mappings hold a reference, so a mapping
/// needs no descriptor of its own and the handles may be closed in any order.
class OpenFile : public HandleObject {
public:
    OpenFile(int fd, const OpenedFacts& facts, bool othersMayWrite)
        : HandleObject(HandleKind::File), fd_(fd), facts_(facts), othersMayWrite_(othersMayWrite) {}

    void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    int Fd() const { return fd_; }
    const OpenedFacts& AtOpen() const { return facts_; }

    /// The file's size now; false, with the last error, when it cannot be
    /// had. Unless the opener let others write the file, that is the size at
    /// open: Win32 then keeps every writer out while the handle is open.
    /// (Here a process may ignore the sharing; a view of such a file reads
    /// what is left, or faults where it was cut, which RunGuardedRead
    /// catches.)
    bool Size(uint64_t* size) const;

private:
    ~OpenFile() override { close(fd_); }

    const int fd_;
    const OpenedFacts facts_;
    const bool othersMayWrite_;
    std::atomic<unsigned> references_{1};  // the file handle's
};

}  // namespace platform
