// The check of a SHA-1 list as sha1sum -c makes it: each file the list
// names, in the list's order, from the current folder.
#pragma once

#include <cstdint>

#include "CheckOptions.h"

class DigestList;
class ListLines;

/// Checks the list as its lines come from `lines` (named `list` in the
/// messages), parsed by `parser`, whose first list line has decided the
/// list's form: a verdict line for each file (OK, CHANGED, COLLISION,
/// MISSING or UNREADABLE, with the system's message, under the options), a
/// message for each line that cannot be checked, and the summary. `refused`
/// lines were refused before the first list line. Returns the exit code;
/// wildcards are trouble, as a list names its own files.
int CheckList(const CheckOptions& options, ListLines* lines, DigestList* parser, const char* list,
              long refused);
