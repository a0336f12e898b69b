#include "CheckMessages.h"

#include <cstdio>
#include <cstring>

#include "BlockOutput.h"
#include "ReportLine.h"

void PrintVerdict(BlockOutput* out, const char* name, const char* verdict) {
    char line[MAX_PATH + 16];
    size_t length = ReportLine::Show(name, line, MAX_PATH);
    const size_t verdictLength = std::strlen(verdict);
    line[length++] = ':';
    line[length++] = ' ';
    std::memcpy(line + length, verdict, verdictLength);
    length += verdictLength;
    line[length++] = '\n';
    out->Add(line, length);
}

void SayAbout(const char* what, const char* text) {
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, what);
    std::fprintf(stderr, ": %s\n", text);
}

void SayAboutLine(const char* list, int32_t line, const char* why, const char* detail) {
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, list);
    std::fprintf(stderr, ": line %ld: ", static_cast<long>(line));
    if (detail != nullptr) {
        ReportLine::PutShown(stderr, detail);
        std::fputs(": ", stderr);
    }
    std::fprintf(stderr, "%s\n", why);
}

void SayFileError(const char* list, int32_t line, const char* name, DWORD code) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, list);
    std::fprintf(stderr, ": line %ld: ", static_cast<long>(line));
    ReportLine::PutShown(stderr, name);
    const size_t length = text != nullptr ? std::strcspn(text, "\r\n") : 0;
    std::fprintf(stderr, ": %.*s\n", static_cast<int>(length), text != nullptr ? text : "");
    LocalFree(text);
}
