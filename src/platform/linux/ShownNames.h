// The search's names as they may be shown: a control never raw.
#pragma once

namespace platform {

/// Puts one '?' in place of each control in the zero-terminated name
/// (NameCharacter's rule), in place; true when there was one.
bool ShowControls(char* name);

}  // namespace platform
