// The search's names as they may be shown: a control never raw.
#pragma once

#include <cstddef>

namespace platform {

/// Puts one '?' in place of each control in the zero-terminated name of
/// `length` bytes (NameCharacter's rule), in place; true when there was one.
/// The caller gives the length it has, so that the name it has just written
/// is not read back whole before its stores are done.
bool ShowControls(char* name, size_t length);

}  // namespace platform
