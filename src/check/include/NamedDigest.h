// A file digested by its name, as the list check asks for it: through the
// listing's view and its guarded digest step, read to its end when its size
// says it is empty.
#pragma once

#include "Platform.h"

class MappedFile;
class Sha1;
class SidePieces;

/// Digests the file of that name, its bytes text in `codePage` (CP_UTF8 or
/// CP_ACP; a name that is not: ERROR_NO_UNICODE_TRANSLATION), into `digest`
/// (kDigestHexDigits hex digits), with `*collision` the engine's verdict on
/// its bytes (false unless it was digested): ERROR_SUCCESS, or why it could
/// not. Only an existing file on a disk is read, and nothing is opened in a
/// way that waits (the Linux layer opens without blocking and refuses FIFOs,
/// devices and directories; Windows opens every name as itself, so "CON" is a
/// file there, and a device reached otherwise is closed unread); nothing is
/// created. A file whose size is 0 is still read to its end, as files in
/// /proc are, which hold bytes under that size. Nothing is said: the caller
/// names the file and the reason. `pieces`: as DigestMappedFile has them.
DWORD DigestNamedFile(MappedFile& mappedFile, Sha1& engine, const char* name, UINT codePage,
                      char* digest, bool* collision, SidePieces* pieces = nullptr);
