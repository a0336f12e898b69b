// What the core includes to reach the platform: the real Win32 API and the
// few services the console start-up code needs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace platform {

/// The C runtime already gives a console program text-mode streams.
inline void StartConsole() {}

/// Makes a stream read bytes as they are: no CR LF folding, no end at ^Z.
inline void SetBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

/// True for a character that ends a pattern's directory part ("C:x*" too).
inline bool IsDirSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

/// Runs work(context) over a view. Windows keeps a mapped file from being
/// cut short and the view's share mode keeps writers out, so nothing needs
/// catching here.
inline bool RunGuardedRead(const void*, uint64_t, void (*work)(void*), void* context) {
    work(context);
    return true;
}

}  // namespace platform
