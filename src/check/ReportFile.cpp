/*
 * Opens a report for reading in binary, with "-" meaning standard input, and picks its code page.
 */
#include "ReportFile.h"

#include <cerrno>
#include <cstring>

#include "CheckMessages.h"

std::FILE* OpenReport(const char* path, const char* shown) {
    if (std::strcmp(path, "-") == 0) {
        platform::SetBinaryMode(stdin);
        return stdin;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        SayAbout(shown, std::strerror(errno));
    }
    return file;
}

UINT ReportCodePage() {
    UINT codePage = GetConsoleOutputCP();
    // Zero means the call failed, as it does without a console.
    return codePage != 0 ? codePage : CP_OEMCP;
}
