/*
 * Words what the checker says: a verdict line for each file through BlockOutput, and messages
 * through MessageLine, each begun with the program's name. The Say functions build on SayAbout,
 * SayAboutLine and SayAboutFile, where a line number of 0 stands for the list as a whole.
 * SaySummary and CheckExit both work from the same CheckCounts, one for the reader and one for the
 * exit status.
 */
#include "CheckMessages.h"

#include <cstring>
#include <memory>
#include <new>

#include "BlockOutput.h"
#include "Checker.h"
#include "MessageLine.h"
#include "ReportLine.h"

const char kNotUtf16Text[] = "not UTF-16 text, as its byte-order mark says";

void PrintVerdict(BlockOutput* out, const char* name, const char* verdict) {
    // One Add a line, so that no write ends inside it; a name too long for
    // the line on the stack has one of its own on the heap.
    const size_t nameLength = std::strlen(name);
    const size_t verdictLength = std::strlen(verdict);
    // The name and the one byte more that Show is given, then ": ", the verdict and the line end.
    // For "a.txt" and "OK" that is 5 + 1 + 2 + 2 + 1 = 11.
    const size_t room = nameLength + 1 + 2 + verdictLength + 1;
    char small[MAX_PATH + 16];
    std::unique_ptr<char[]> large;
    char* line = small;
    if (room > sizeof small) {
        large.reset(new (std::nothrow) char[room]);
        if (large == nullptr) {
            // Memory ran out: the same bytes, a piece at a time.
            for (size_t at = 0; at < nameLength;) {
                // Show reports in `taken` how many bytes of the name it used, which may differ
                // from the bytes it wrote, so the name advances by that.
                size_t taken = 0;
                out->Add(small, ReportLine::Show(name + at, small, sizeof small, &taken));
                at += taken;
            }
            out->Add(": ");
            out->Add(verdict);
            out->Add("\n");
            return;
        }
        line = large.get();
    }
    size_t length = ReportLine::Show(name, line, nameLength + 1);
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
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address in `text`, hence the
    // cast; LocalFree gives it back. `text` stays null when the system has no message for the
    // code, and the reason is then empty.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // System messages end in a line break, which would split the line this one is put into.
    const size_t length = text != nullptr ? std::strcspn(text, "\r\n") : 0;
    char shown[512];
    std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(length),
                  text != nullptr ? text : "");
    LocalFree(text);
    if (line == 0) {
        SayAboutFile(list, name, shown);
    } else {
        SayAboutLine(stderr, list, line, shown, name);
    }
}

void SayAboutFile(const char* report, const char* name, const char* why) {
    MessageLine()
        .Add("diglist-check: ")
        .AddShown(report)
        .Add(": ")
        .AddShown(name)
        .Add(": ")
        .Add(why)
        .Add("\n");
}

void SaySummary(const CheckCounts& counts, const char* lines) {
    // Nothing to warn of, so no summary at all.
    if (counts.changed + counts.collisions + counts.missing + counts.unreadable + counts.fresh +
            counts.notChecked + counts.refused <=
        0) {
        return;
    }
    MessageLine summary;
    // The changed and missing counts are given even at 0, the others only when they matter: 2
    // changed and 1 refused line of a report give "2 changed, 0 missing, 1 report line not read".
    summary.Add("diglist-check: WARNING: ").AddNumber(counts.changed).Add(" changed, ");
    if (counts.collisions > 0) {
        summary.AddNumber(counts.collisions);
        summary.Add(counts.collisions == 1 ? " collision, " : " collisions, ");
    }
    summary.AddNumber(counts.missing).Add(" missing");
    if (counts.unreadable > 0) {
        summary.Add(", ").AddNumber(counts.unreadable).Add(" unreadable");
    }
    if (counts.countsNew) {
        summary.Add(", ").AddNumber(counts.fresh).Add(" new");
    }
    if (counts.notChecked > 0) {
        summary.Add(", ").AddNumber(counts.notChecked).Add(" not checked");
    }
    if (counts.refused > 0) {
        summary.Add(", ").AddNumber(counts.refused).Add(" ").Add(lines);
        summary.Add(counts.refused == 1 ? " line" : " lines").Add(" not read");
    }
    summary.Add("\n");
}

int CheckExit(const CheckCounts& counts) {
    // Trouble outranks differences: 1 refused line and 3 changed files give kCheckTrouble, the 3
    // changed files alone kCheckDiffers.
    if (counts.refused > 0) {
        return kCheckTrouble;
    }
    // New and missing files that the options ignore were never counted by Comparison, so no option
    // is looked at here.
    const long notOk = counts.changed + counts.collisions + counts.missing + counts.unreadable +
                       counts.fresh + counts.notChecked;
    return notOk > 0 ? kCheckDiffers : kCheckAllOk;
}
