#include "ReportLastError.h"

#include <cstdio>

#include "HeldMessages.h"
#include "Platform.h"
#include "StreamWriter.h"

namespace {

// Per thread: a worker's messages wait for their turn, the caller's print.
thread_local HeldMessages* t_held = nullptr;

}  // namespace

void ReportLastError() {
    DWORD code = GetLastError();
    if (t_held != nullptr) {
        t_held->Hold(code);
        return;
    }
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument receives the address of the text.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    StreamWriter::PrintError(text);
    LocalFree(text);
}

void HoldReportsIn(HeldMessages* messages) { t_held = messages; }
