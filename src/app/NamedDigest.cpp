/*
 * Digests one file by name and returns a Windows error code, ERROR_SUCCESS when the digest was
 * written. A first handle tells whether the name is a disk file and what size it reports. Size 0
 * sends that handle through a plain read loop; other disk files are closed, opened again by name
 * through the caller's view, and closed there on every path.
 */
#include "NamedDigest.h"

#include "DigestFile.h"
#include "Driver.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "Sha1.h"

namespace {

/// A file that says it is empty, read to its end all the same: files in
/// /proc hold bytes under a size of 0.
DWORD DigestToEnd(Sha1& engine, HANDLE file, char* digest) {
    engine.Init();
    unsigned char chunk[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            return GetLastError();
        }
        // A successful read of 0 bytes is the end; the reported size plays no part.
        if (got == 0) {
            break;
        }
        engine.Update(chunk, got);
    }
    engine.FinalHex(digest);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD DigestNamedFile(MappedFile& view, Sha1& engine, const char* name, UINT codePage, char* digest,
                      bool* said) {
    *said = false;
    HANDLE file = platform::CreateNamedFile(name, codePage, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    const bool disk = platform::IsDiskFile(file);
    DWORD high = 0;
    // A low half of 0xFFFFFFFF is also a valid size, as in 0x1FFFFFFFF, so only a last error
    // cleared beforehand tells it from failure.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file, &high);
    DWORD error = low == INVALID_FILE_SIZE ? GetLastError() : ERROR_SUCCESS;
    if (disk && error == ERROR_SUCCESS && JoinHalves(high, low) == 0) {
        error = DigestToEnd(engine, file, digest);
        CloseHandle(file);
        return error;
    }
    CloseHandle(file);
    if (!disk) {
        return ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Cleared so that an Open that fails without setting an error is returned as
    // ERROR_FILE_INVALID, not as success.
    SetLastError(ERROR_SUCCESS);
    if (!view.Open(name, codePage)) {
        const DWORD why = GetLastError();
        *said = why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
        view.Close();
        return why != ERROR_SUCCESS ? why : ERROR_FILE_INVALID;
    }
    const DWORD result = DigestView(view, engine, digest) ? ERROR_SUCCESS : GetLastError();
    view.Close();
    return result;
}
