#include "NamedDigest.h"

#include <cerrno>
#include <cstdio>

#include "Driver.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "Sha1.h"

namespace {

/// A file that says it is empty, read to its end through the C library,
/// which every system reads such files with.
DWORD DigestStream(Sha1& engine, const char* name, char* digest) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    }
    engine.Init();
    unsigned char chunk[16 * 1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        engine.Update(chunk, static_cast<uint32_t>(got));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return ERROR_READ_FAULT;
    }
    engine.FinalHex(digest);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD DigestNamedFile(MappedFile& view, Sha1& engine, const char* name, char* digest, bool* said) {
    *said = false;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    const bool disk = platform::IsDiskFile(file);
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file, &high);
    const DWORD error = low == INVALID_FILE_SIZE ? GetLastError() : ERROR_SUCCESS;
    CloseHandle(file);
    if (!disk) {
        return ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (JoinHalves(high, low) == 0) {
        return DigestStream(engine, name, digest);
    }
    SetLastError(ERROR_SUCCESS);
    if (!view.Open(name)) {
        const DWORD why = GetLastError();
        *said = why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
        view.Close();
        return why != ERROR_SUCCESS ? why : ERROR_FILE_INVALID;
    }
    const DWORD result =
        DigestGuarded(engine, view.Data(), view.Size(), digest) ? ERROR_SUCCESS : GetLastError();
    view.Close();
    return result;
}
