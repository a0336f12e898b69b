// The layer's side of the Win32 last-error code: errno translation and the
// helpers every failing entry point uses.
#pragma once

#include "Win32Api.h"

namespace platform {

/// The Win32 error code that stands for a C library errno value. The one
/// place where errno meets Win32 numbering; unknown values give
/// ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error);

/// Sets the calling thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

}  // namespace platform
