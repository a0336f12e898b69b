/*
 * Reads a whole report into one heap block, from a named file or, for "-", from standard input.
 * The block doubles as it fills and passes to the caller, with its used length in *size. On
 * failure a message is given, null is returned and *size is left untouched.
 */
#include "ReportFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CheckMessages.h"
#include "ReportLastError.h"

std::unique_ptr<unsigned char, FreeBlock> ReadReportFile(const char* path, const char* shown,
                                                         size_t* size) {
    const bool fromInput = std::strcmp(path, "-") == 0;
    std::FILE* file = fromInput ? stdin : std::fopen(path, "rb");
    if (file == nullptr) {
        SayAbout(shown, std::strerror(errno));
        return nullptr;
    }
    if (fromInput) {
        platform::SetBinaryMode(file);
    }
    size_t capacity = 64 * 1024;
    size_t used = 0;
    std::unique_ptr<unsigned char, FreeBlock> data(
        static_cast<unsigned char*>(std::malloc(capacity)));
    bool failed = data == nullptr;
    while (!failed) {
        // A file of exactly 65536 bytes still grows the block to 131072, since only a further read
        // of 0 bytes shows the end.
        if (used == capacity) {
            // On failure the block is still the owner's, unchanged.
            unsigned char* grown =
                capacity <= SIZE_MAX / 2
                    ? static_cast<unsigned char*>(std::realloc(data.get(), capacity * 2))
                    : nullptr;
            if (grown == nullptr) {
                failed = true;
                break;
            }
            // realloc has already freed or reused the old block, so the owner must let go of it
            // first; reset alone would free it again.
            data.release();
            data.reset(grown);
            capacity *= 2;
        }
        size_t got = std::fread(data.get() + used, 1, capacity - used, file);
        used += got;
        // Zero comes at the end and on a read error alike; ferror tells them apart below.
        if (got == 0) {
            break;
        }
    }
    if (failed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
    } else if (std::ferror(file)) {
        SayAbout(shown, std::strerror(errno));
        failed = true;
    }
    if (!fromInput) {
        std::fclose(file);
    }
    if (failed) {
        return nullptr;
    }
    *size = used;
    return data;
}

UINT ReportCodePage() {
    // Zero means the call failed, as it does without a console.
    UINT codePage = GetConsoleOutputCP();
    return codePage != 0 ? codePage : CP_OEMCP;
}
