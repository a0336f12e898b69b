#include "NamedDigest.h"

#include "DigestFile.h"
#include "MappedFile.h"
#include "Sha1.h"

DWORD DigestNamedFile(MappedFile& mappedFile, Sha1& engine, const char* name, UINT codePage,
                      char* digest, bool* collision, SidePieces* pieces) {
    DWORD result = ERROR_SUCCESS;
    *collision = false;
    if (!mappedFile.Open(name, codePage) || !DigestMappedFile(mappedFile, engine, digest, pieces)) {
        result = GetLastError();
        // A failure that left no code of its own is a read that came short.
        result = result != ERROR_SUCCESS ? result : DWORD{ERROR_READ_FAULT};
    } else {
        *collision = engine.CollisionFound();
    }
    mappedFile.Close();
    return result;
}
