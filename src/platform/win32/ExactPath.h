// The paths the Windows layer hands CreateFileW for a file it opens: the
// "\\?\" form of the whole path, whatever its length.
//
// Win32 reads a path it is given: "COM1", "aux.c" or "CONIN$" as a device,
// in any folder; trailing dots and spaces stripped ("dot." opens "dot").
// The "\\?\" form hands the name to the file system as it stands, and so
// turns off the '/', "." and ".." handling too: these functions build it
// from parts already resolved (a folder's full path from the system) and a
// name that is never passed back through GetFullPathNameW. They call no
// system service.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

/// The "\\?\" form of a folder's full path, as GetFullPathNameW gives it,
/// ending in '\': "C:\w" as "\\?\C:\w\", "\\server\share\w" as
/// "\\?\UNC\server\share\w\", a device path "\\.\C:\w" as "\\?\C:\w\", one
/// already in the form as it is. Empty for an empty path. May throw
/// std::bad_alloc.
std::wstring ExactFolder(const std::wstring& full);

/// How many characters of `name` make the root it is taken from, which the
/// system resolves: 0 for a relative name; "C:\" (or "C:/"), "C:" (the
/// drive's current folder), "\" (the current drive's root),
/// "\\server\share\" and "\\.\C:\" with their separator.
size_t RootLength(const wchar_t* name, size_t length);

/// The path of the name of `length` characters in `folder` (ExactFolder's):
/// each '/' as '\', a run of separators as one, a part that is exactly "."
/// dropped, one that is exactly ".." taking off the part before it (never
/// the folder's root), every other part ("...", ".. ", "dot.", "COM1") as
/// it stands. May throw std::bad_alloc.
std::wstring ExactJoin(const std::wstring& folder, const wchar_t* name, size_t length);

}  // namespace platform
