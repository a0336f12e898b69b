// The layer's handle table: what a HANDLE stands for, by kind.
#pragma once

#include <memory>

#include "Win32Api.h"

namespace platform {

enum class HandleKind { Find, File, Mapping };

/// What one handle owns. The destructor releases it (closes the directory
/// stream or the descriptor), so closing a handle is dropping its object.
class HandleObject {
public:
    explicit HandleObject(HandleKind kind) : kind_(kind) {}
    virtual ~HandleObject() = default;

    HandleKind Kind() const { return kind_; }

private:
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    HandleKind kind_;
};

/// Enters the object in the table and returns its new handle, never null
/// nor INVALID_HANDLE_VALUE. Returns null, with ERROR_NOT_ENOUGH_MEMORY or
/// ERROR_TOO_MANY_OPEN_FILES as the last error, when the table cannot take
/// it; the object is then destroyed.
HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);

/// The live object of that kind behind the handle, or null, with
/// ERROR_INVALID_HANDLE as the last error, for anything else: null,
/// INVALID_HANDLE_VALUE, a value never handed out, a closed handle (slots
/// are reused under a new generation, so a stale value never matches) or a
/// handle of another kind. The object stays owned by the table.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);

/// Takes the object out of the table, so that the handle is closed, when it
/// is of either kind given; null, with ERROR_INVALID_HANDLE, otherwise. The
/// caller destroys the object, outside the table's lock.
std::unique_ptr<HandleObject> ReleaseHandle(HANDLE handle, HandleKind kind, HandleKind otherKind);

}  // namespace platform
