// The layer's handle table: what a HANDLE stands for, by kind, and in which
// descriptor table, the process's or a worker's own copy (BeginWorkerThread;
// the rules that keep handles right across the tables are in docs/views.md).
#pragma once

#include <cstdint>
#include <memory>

#include "Win32Api.h"

namespace platform {

enum class HandleKind { Find, File, Mapping };

/// What one handle owns, made in the descriptor table of the thread that
/// opens it. Closing the handle calls Release.
class HandleObject {
public:
    explicit HandleObject(HandleKind kind);

    HandleKind Kind() const { return kind_; }
    /// The descriptor table its descriptors are in.
    uint64_t Table() const { return table_; }

    /// The handle's reference goes. An object that others still use (a
    /// file whose descriptor its mappings share) lives on until the last of
    /// them lets go.
    virtual void Release() { delete this; }

protected:
    virtual ~HandleObject() = default;

private:
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    HandleKind kind_;
    uint64_t table_;
};

struct HandleRelease {
    void operator()(HandleObject* object) const { object->Release(); }
};
using HandlePtr = std::unique_ptr<HandleObject, HandleRelease>;

/// Enters the object in the table: its new handle, never null nor
/// INVALID_HANDLE_VALUE; or null, with ERROR_NOT_ENOUGH_MEMORY or
/// ERROR_TOO_MANY_OPEN_FILES, the object released.
HANDLE RegisterHandle(HandlePtr object);

/// The live object of that kind behind the handle, still owned by the
/// table, or null with ERROR_INVALID_HANDLE for anything else: a value
/// never handed out, a closed handle (a reused slot has a new generation),
/// a handle of another kind or of another thread's descriptor table.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);

/// Takes the object out of the table, closing the handle, as LookupHandle
/// finds it but of either kind given; the caller releases it outside the
/// table's lock.
HandlePtr UnregisterHandle(HANDLE handle, HandleKind kind, HandleKind otherKind);

/// This thread's descriptor table: 0 for the process's, another number for
/// a copy.
uint64_t CurrentDescriptorTable();

/// A stamp for a descriptor opened just now, taken after its open returned.
uint64_t StampOpen();

/// Whether this thread's descriptor table holds the descriptors opened with
/// `stamp`.
bool HoldsDescriptorOf(uint64_t stamp);

}  // namespace platform
