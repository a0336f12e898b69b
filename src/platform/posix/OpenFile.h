// What a file handle stands for: an open file's descriptor and what the
// open's fstat learnt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Handles.h"

namespace platform {

class ReadAheadRing;

/// The file handle and each of its mappings hold a reference, so a mapping
/// needs no descriptor of its own and the handles may be closed in any order.
class OpenFile : public HandleObject {
public:
    OpenFile(int fd, uint64_t size, bool othersMayWrite)
        : HandleObject(HandleKind::File), fd_(fd), size_(size), othersMayWrite_(othersMayWrite) {}

    /// A file read ahead (ReadAhead.h): no descriptor, its `size` bytes at
    /// `bytes`, read-only, in a region of the ring that it gives back when
    /// its last holder (the handle, a mapping, a view) lets go.
    OpenFile(uint64_t size, ReadAheadRing* ring, uint64_t start, size_t pages,
             const unsigned char* bytes)
        : HandleObject(HandleKind::File),
          fd_(-1),
          size_(size),
          othersMayWrite_(false),
          ring_(ring),
          start_(start),
          pages_(pages),
          bytes_(bytes) {}

    /// The file handle's reference goes; the descriptor stays for the
    /// mappings that still hold one.
    void Release() override { Drop(); }
    void Hold() { references_.fetch_add(1, std::memory_order_relaxed); }
    void Drop() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    int Fd() const { return fd_; }

    /// The bytes of a file read ahead; null for one opened as usual.
    const unsigned char* ReadAheadBytes() const { return bytes_; }
    /// True once: the first view of read-ahead bytes shows them in place,
    /// any further one is a copy (each view has an address of its own).
    bool TakeBytesForView() { return !bytesViewed_.exchange(true, std::memory_order_relaxed); }

    /// The file's size now; false, with the last error, when it cannot be
    /// had. Unless the opener let others write the file, that is the size at
    /// open: Win32 then keeps every writer out while the handle is open, so
    /// the size cannot change. (Here it can, by a process that ignores the
    /// sharing; a view of such a file reads what is left, or faults where
    /// the file was cut, which RunGuardedRead catches.)
    bool Size(uint64_t* size) const;

private:
    ~OpenFile() override;

    const int fd_;
    const uint64_t size_;
    const bool othersMayWrite_;
    ReadAheadRing* const ring_ = nullptr;
    const uint64_t start_ = 0;
    const size_t pages_ = 0;
    const unsigned char* const bytes_ = nullptr;
    std::atomic<bool> bytesViewed_{false};
    std::atomic<unsigned> references_{1};  // the file handle's
};

}  // namespace platform
