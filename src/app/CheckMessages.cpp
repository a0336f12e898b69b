/*
 * Builds the checker's verdict lines and messages, and turns its counts into a summary and an exit
 * code. Verdicts go into the caller's BlockOutput, which may hold them back, while messages go
 * through MessageLine; a caller that needs the two in order must write the block out first. The
 * messages about one line of a list all end in SayAboutLine, which sets their common form.
 */
#include "CheckMessages.h"

#include <cstring>

#include "BlockOutput.h"
#include "Checker.h"
#include "MessageLine.h"
#include "ReportLine.h"

void PrintVerdict(BlockOutput* out, const char* name, const char* verdict) {
    // The 16 bytes past the name's limit take the colon, space, verdict and newline, so a verdict
    // may have at most 13 characters; "MISSING" uses 10 of them in all.
    char line[MAX_PATH + 16];
    size_t length = ReportLine::Show(name, line, MAX_PATH);
    const size_t verdictLength = std::strlen(verdict);
    line[length++] = ':';
    line[length++] = ' ';
    std::memcpy(line + length, verdict, verdictLength);
    length += verdictLength;
    line[length++] = '\n';
    // A failed write is not lost here: the block remembers it and Finish returns it.
    out->Add(line, length);
}

void SayAbout(const char* what, const char* text) {
    MessageLine().Add("diglist-check: ").AddShown(what).Add(": ").Add(text).Add("\n");
}

void SayAboutLine(std::FILE* stream, const char* list, int32_t line, const char* why,
                  const char* detail) {
    MessageLine message(stream);
    message.Add("diglist-check: ").AddShown(list).Add(": line ").AddNumber(line).Add(": ");
    if (detail != nullptr) {
        message.AddShown(detail).Add(": ");
    }
    message.Add(why).Add("\n");
}

void SayOtherDigest(const char* list, int32_t line, const char* digestName) {
    char why[96];
    std::snprintf(why, sizeof why, "%s %s: diglist-check checks SHA-1 digests", digestName,
                  line == 0 ? "list" : "digest");
    if (line == 0) {
        SayAbout(list, why);
    } else {
        SayAboutLine(stderr, list, line, why, nullptr);
    }
}

void SayAfterSignature(const char* list, int32_t line) {
    SayAboutLine(stderr, list, line,
                 "after the signature: not a line of the signed list, not checked", nullptr);
}

void SayFileError(const char* list, int32_t line, const char* name, DWORD code) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // System texts end in a line break, so the text is cut at the first one; if the lookup failed,
    // it stays empty.
    const size_t length = text != nullptr ? std::strcspn(text, "\r\n") : 0;
    char shown[512];
    std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(length),
                  text != nullptr ? text : "");
    LocalFree(text);
    SayAboutLine(stderr, list, line, shown, name);
}

void SaySummary(const CheckCounts& counts, const char* lines) {
    // With nothing to report, no summary appears.
    if (counts.changed + counts.missing + counts.fresh + counts.refused <= 0) {
        return;
    }
    MessageLine summary;
    summary.Add("diglist-check: WARNING: ").AddNumber(counts.changed).Add(" changed, ");
    summary.AddNumber(counts.missing).Add(" missing");
    if (counts.countsNew) {
        summary.Add(", ").AddNumber(counts.fresh).Add(" new");
    }
    if (counts.refused > 0) {
        summary.Add(", ").AddNumber(counts.refused).Add(" ").Add(lines);
        summary.Add(counts.refused == 1 ? " line" : " lines").Add(" not read");
    }
    summary.Add("\n");
}

int CheckExit(const CheckCounts& counts) {
    // Refused lines outrank differences: 3 changed and 1 refused give kCheckTrouble, not
    // kCheckDiffers.
    return counts.refused > 0                                   ? kCheckTrouble
           : counts.changed + counts.missing + counts.fresh > 0 ? kCheckDiffers
                                                                : kCheckAllOk;
}
