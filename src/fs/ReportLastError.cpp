#include "ReportLastError.h"

#include <cstdio>

#include "Platform.h"

void ReportLastError() {
    DWORD code = GetLastError();
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument receives the address of the text.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::perror(text);
    LocalFree(text);
}
