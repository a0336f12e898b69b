// The check of a SHA-1 list as sha1sum -c makes it: each file the list
// names, in the list's order, from the current folder.
#pragma once

#include <cstddef>

#include "CheckOptions.h"

/// Checks the list of `size` bytes (DigestList reads it), named `list` in
/// the messages: a verdict line for each file (OK, CHANGED or MISSING under
/// the options), a message for each line that cannot be checked, and the
/// summary. Returns the exit code; wildcards are trouble, as a list names
/// its own files.
int CheckList(const CheckOptions& options, const unsigned char* data, size_t size,
              const char* list);
