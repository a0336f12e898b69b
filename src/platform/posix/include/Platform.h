// What the core includes to reach the platform: the Win32 API (here, this
// layer's own version of it) and the few services the Win32 C runtime gives
// a console program for free.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Win32Api.h"

namespace platform {

/// Puts the console model in place before the driver runs: standard output
/// and standard error in text mode (every line feed written as CR LF),
/// standard output line-buffered on a terminal and fully buffered otherwise,
/// standard error unbuffered.
void StartConsole();

/// Makes a stream read bytes as they are; streams here have no text mode.
inline void SetBinaryMode(std::FILE*) {}

/// The search and the open of what it found, as the core calls them: here
/// the layer's own calls. Names are the file system's bytes, always exact;
/// a successful search leaves the last error alone.
using ::CreateFileA;
using ::FindClose;
using ::FindFirstFileA;
using ::FindNextFileA;

/// True for a character that ends a pattern's directory part.
inline bool IsDirSeparator(char c) { return c == '/'; }

/// Runs work(context), which reads the view of `length` bytes at `begin`.
/// Should the file under the view shrink meanwhile, the read that faults
/// ends the work: false, with the last error ERROR_READ_FAULT.
bool RunGuardedRead(const void* begin, uint64_t length, void (*work)(void*), void* context);

}  // namespace platform
