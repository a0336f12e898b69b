// What the checker says: a verdict line on standard output, and its messages
// on standard error, each naming a name as a report shows it (a name read
// from a report or a list may hold any byte, and none goes to a terminal
// raw).
#pragma once

#include <cstdint>

#include "Platform.h"

class BlockOutput;

/// "NAME: VERDICT" and its line feed, added to `out`.
void PrintVerdict(BlockOutput* out, const char* name, const char* verdict);

/// "diglist-check: WHAT: TEXT".
void SayAbout(const char* what, const char* text);

/// "diglist-check: LIST: line N: WHY", or with "DETAIL: " before WHY when
/// `detail` is not null.
void SayAboutLine(const char* list, int32_t line, const char* why, const char* detail);

/// The system's text for `code` after "diglist-check: LIST: line N: NAME: ",
/// without the text's own line end.
void SayFileError(const char* list, int32_t line, const char* name, DWORD code);
