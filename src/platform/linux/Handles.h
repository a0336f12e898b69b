// The layer's handle table: what a HANDLE stands for, by kind.
//
// The layer's verbs, one meaning each: Register/Unregister put a handle in
// the table and take it out; AddRef/Release count the users of a shared
// object, the last Release destroying it; Take/Give hand an item out of a
// pool or a window and back (view slots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "Win32Api.h"

namespace platform {

enum class HandleKind { Find, File, Mapping };

/// What one handle owns. Closing the handle calls Release, which by default
/// destroys the object (closing the directory stream or the descriptor).
class HandleObject {
public:
    /// Made in the descriptor table of the thread that opens it.
    explicit HandleObject(HandleKind kind);

    HandleKind Kind() const { return kind_; }
    /// The descriptor table its descriptors are in (DescriptorTables.h).
    uint64_t Table() const { return table_; }

    /// The handle's reference goes. An object that others still use (a
    /// file whose descriptor its mappings share) overrides this to live on
    /// until the last of them lets go.
    virtual void Release() { delete this; }

protected:
    virtual ~HandleObject() = default;

private:
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    HandleKind kind_;
    uint64_t table_;
};

/// Lets go of a handle object through Release.
struct HandleRelease {
    void operator()(HandleObject* object) const { object->Release(); }
};
using HandlePtr = std::unique_ptr<HandleObject, HandleRelease>;

/// Enters the object in the table and returns its new handle, never null
/// nor INVALID_HANDLE_VALUE. Returns null, with ERROR_NOT_ENOUGH_MEMORY or
/// ERROR_TOO_MANY_OPEN_FILES as the last error, when the table cannot take
/// it; the object is then released.
HANDLE RegisterHandle(HandlePtr object);

/// The live object of that kind behind the handle, or null, with
/// ERROR_INVALID_HANDLE as the last error, for anything else: null,
/// INVALID_HANDLE_VALUE, a value never handed out, a closed handle (slots
/// are reused under a new generation, so a stale value never matches), a
/// handle of another kind, or one opened in another descriptor table than
/// the calling thread's. The object stays owned by the table.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);

/// Takes the object out of the table, so that the handle is closed, when it
/// is of either kind given and of this thread's descriptor table; null, with
/// ERROR_INVALID_HANDLE, otherwise. The
/// caller releases the object, outside the table's lock.
HandlePtr UnregisterHandle(HANDLE handle, HandleKind kind, HandleKind otherKind);

}  // namespace platform
