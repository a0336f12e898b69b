#include "CheckMessages.h"

#include <cstdio>
#include <cstring>

#include "BlockOutput.h"
#include "MessageLine.h"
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
    MessageLine().Add("diglist-check: ").AddShown(what).Add(": ").Add(text).Add("\n");
}

void SayAboutLine(const char* list, int32_t line, const char* why, const char* detail) {
    MessageLine message;
    message.Add("diglist-check: ").AddShown(list).Add(": line ").AddNumber(line).Add(": ");
    if (detail != nullptr) {
        message.AddShown(detail).Add(": ");
    }
    message.Add(why).Add("\n");
}

void SayFileError(const char* list, int32_t line, const char* name, DWORD code) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    const size_t length = text != nullptr ? std::strcspn(text, "\r\n") : 0;
    MessageLine()
        .Add("diglist-check: ")
        .AddShown(list)
        .Add(": line ")
        .AddNumber(line)
        .Add(": ")
        .AddShown(name)
        .Add(": ")
        .Add(text != nullptr ? text : "", length)
        .Add("\n");
    LocalFree(text);
}
