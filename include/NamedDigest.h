// A file digested by its name, as the list check asks for it: through the
// listing's view and its guarded digest step, and read to its end when its
// size says it is empty.
#pragma once

#include "Platform.h"

class MappedFile;
class Sha1;

/// Digests the file of that name into `digest` (kDigestHexDigits hex
/// digits): ERROR_SUCCESS, or why it could not. Only an existing file on a
/// disk is read, and nothing is opened in a way that waits (the Linux layer
/// opens without blocking and refuses FIFOs, devices and directories; a
/// Windows device such as "CON" is closed unread); nothing is created. A
/// file whose size is 0 is still read to its end, as files in /proc are,
/// which hold bytes under that size. `*said` is set when the view gave the
/// system's message itself.
DWORD DigestNamedFile(MappedFile& view, Sha1& engine, const char* name, char* digest, bool* said);
