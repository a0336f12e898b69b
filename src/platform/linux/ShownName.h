// How the search shows a name that cannot be printed as it is.
#pragma once

namespace platform {

/// Replaces with '?' each byte of the name that a terminal would take as a
/// control: below 0x20, and 0x7F. True when any was replaced. A line feed
/// would cut a report line in two, and an escape would reach the terminal;
/// the search then says ERROR_INVALID_NAME, the message Windows gives for a
/// name holding them, as it hands out a name its code page cannot hold.
/// The found name keeps the bytes, so the entry is still opened.
bool ShowControlsAsQuestionMarks(char* name);

}  // namespace platform
