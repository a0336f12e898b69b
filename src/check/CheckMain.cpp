#include "Checker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BlockOutput.h"
#include "CheckMessages.h"
#include "CheckOptions.h"
#include "CodePageText.h"
#include "Comparison.h"
#include "DigestList.h"
#include "ExitCode.h"
#include "FileRecordList.h"
#include "ListCheck.h"
#include "ListLines.h"
#include "Listing.h"
#include "ReportFile.h"
#include "ReportLastError.h"
#include "ReportLine.h"
#include "ReportReader.h"
#include "WorkingObjects.h"

namespace {

int OutOfMemory() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ReportLastError();
    return kCheckTrouble;
}

/// Whether the line, as `lines` gave it, is one of a diglist report, usage
/// screen included: marked text in the code page the report reader takes it
/// into, where a name may take fewer bytes than in UTF-8.
bool IsReportLine(const char* text, size_t length, const ListLines& lines) {
    std::string converted;
    if (lines.Unicode() && ReportCodePage() != CP_UTF8 &&
        InCodePage(text, length, ReportCodePage(), &converted) == Conversion::kDone) {
        text = converted.data();
        length = converted.size();
    }
    if (length > ReportLine::kMaxLength) {
        return false;
    }
    FileRecord record;
    return ReportLine::IsUsageLine(text, length) || ReportLine::Parse(text, length, &record);
}

/// The report read into `report`, from the line `lines` gives next. False
/// when memory ran out or the read failed, after the message; `*refused`
/// counts the lines refused.
bool ReadReport(ListLines* lines, FileRecordList* report, const char* shown, int32_t* refused) {
    ReportReader reader(report, shown, stderr, ReportCodePage());
    bool read = true;
    const char* text;
    size_t length;
    int32_t number;
    while (read && lines->Next(&text, &length, &number)) {
        read = reader.ReadLine(text, length, number, *lines);
    }
    *refused += reader.Refused();
    if (!read) {
        OutOfMemory();
        return false;
    }
    if (lines->Failed()) {
        SayAbout(shown, std::strerror(lines->ReadError()));
        return false;
    }
    return true;
}

/// The check of a diglist report: read it, list the folder as diglist lists
/// it (with --quick trusting what the report lends) and compare the two.
int CheckReport(const CheckOptions& options, ListLines* lines, const char* shown, int32_t refused) {
    std::unique_ptr<FileRecordList> report(
        new (std::nothrow) FileRecordList(kInitialRecords, kRecordGrowth, true, true));
    if (report == nullptr) {
        return OutOfMemory();
    }
    if (!ReadReport(lines, report.get(), shown, &refused)) {
        return kCheckTrouble;
    }

    BlockOutput out;
    // Told of the files the listing leaves out as it runs.
    Comparison comparison(options, ReportInFolder(options), report.get(), shown, &out);
    Listing listing;
    int code = listing.Prepare();
    if (code == kExitOk) {
        code = listing.Run(options.pattern, comparison.Hooks());
    }
    if (code != kExitOk) {
        // A refused pattern has had its message; the working objects have
        // none of their own.
        return code != kExitPatternTooLong ? OutOfMemory() : kCheckTrouble;
    }

    if (!comparison.Run(g_records)) {
        out.Finish();
        return OutOfMemory();
    }
    if (out.Finish() != kExitOk) {
        return kCheckTrouble;
    }
    comparison.PrintSummary(refused);
    return comparison.ExitCode(refused);
}

}  // namespace

// The command line, then REPORT, whose first line of a kind decides what it
// is: a SHA-1 list, checked file by file as it is read, or a report. Empty
// lines, comments and a clear-signed list's armour decide nothing; a line
// of neither kind before it is named and is trouble, and a text of such
// lines alone is no report of nothing.
int CheckMain(int argc, char** argv) {
    CheckOptions options;
    const int parsed = ParseCheckArguments(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    const bool fromInput = std::strcmp(options.report, "-") == 0;
    const char* shown = fromInput ? "standard input" : options.report;
    std::FILE* stream = OpenReport(options.report, shown);
    if (stream == nullptr) {
        return kCheckTrouble;
    }
    ListLines lines(stream);
    if (lines.Failed()) {
        if (!fromInput) {
            std::fclose(stream);
        }
        return OutOfMemory();
    }
    DigestList parser;
    if (!lines.Utf16Marked() && lines.Utf8Marked()) {
        parser.ReadAsUtf8();
    }
    int32_t refused = 0;
    int code = -1;
    bool report = false;
    const char* text;
    size_t length;
    int32_t number;
    while (code < 0 && lines.Next(&text, &length, &number)) {
        if (DigestList::IsComment(text, length)) {
            continue;
        }
        if (lines.AfterSignature()) {
            ++refused;
            SayAfterSignature(shown, number);
            continue;
        }
        if (lines.Broken()) {
            ++refused;
            SayAboutLine(stderr, shown, number, kNotUtf16Text, nullptr);
            continue;
        }
        ListedFile file;
        const char* other = nullptr;
        const int kind = parser.Parse(text, length, &file, &other);
        if (kind == DigestList::kNoMemory) {
            code = OutOfMemory();
        } else if (kind > 0) {
            lines.Again();
            code = CheckList(options, &lines, &parser, shown, refused);
        } else if (kind < 0) {
            SayOtherDigest(shown, 0, other);
            code = kCheckTrouble;
        } else if (IsReportLine(text, length, lines)) {
            lines.Again();
            report = true;
            break;
        } else {
            ++refused;
            SayAboutLine(stderr, shown, number, "not a line of a SHA-1 list or a diglist report",
                         nullptr);
        }
    }
    if (code < 0 && !report && refused > 0 && !lines.Failed()) {
        SayAbout(shown, "no line is a line of a SHA-1 list or of a diglist report");
        code = kCheckTrouble;
    }
    if (code < 0) {
        code = CheckReport(options, &lines, shown, refused);
    }
    if (!fromInput) {
        std::fclose(stream);
    }
    return code;
}
