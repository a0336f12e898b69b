#include "Checker.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BlockOutput.h"
#include "CheckMessages.h"
#include "CheckOptions.h"
#include "Comparison.h"
#include "DigestList.h"
#include "Driver.h"
#include "FileRecordList.h"
#include "ListCheck.h"
#include "Listing.h"
#include "QuickRule.h"
#include "ReportFile.h"
#include "ReportLastError.h"
#include "ReportReader.h"

// The command line, then REPORT: a SHA-1 list is checked file by file; a
// report is read into a record list, the folder listed as diglist lists it
// (with --quick trusting what the report lends) and the two compared.
int CheckMain(int argc, char** argv) {
    CheckOptions options;
    int code = ParseCheckArguments(argc, argv, &options);
    if (code >= 0) {
        return code;
    }

    const char* shown = std::strcmp(options.report, "-") == 0 ? "standard input" : options.report;
    size_t size = 0;
    std::unique_ptr<unsigned char, FreeBlock> data = ReadReportFile(options.report, shown, &size);
    if (data == nullptr) {
        return kCheckTrouble;
    }
    const char* otherDigest = nullptr;
    const ListKind kind = DigestList::Recognise(data.get(), size, &otherDigest);
    if (kind == ListKind::OtherDigest) {
        char why[96];
        std::snprintf(why, sizeof why, "%s list: diglist-check checks SHA-1 digests", otherDigest);
        SayAbout(shown, why);
        return kCheckTrouble;
    }
    if (kind == ListKind::Sha1List) {
        return CheckList(options, data.get(), size, shown);
    }

    std::unique_ptr<FileRecordList> report(
        new (std::nothrow) FileRecordList(kInitialRecords, kRecordGrowth, true, true));
    bool read = false;
    int32_t refused = 0;
    if (report != nullptr) {
        ReportReader reader(report.get(), shown, stderr, ReportCodePage());
        read = reader.Read(data.get(), size);
        refused = reader.Refused();
    }
    data.reset();
    if (!read) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        return kCheckTrouble;
    }

    Listing listing;
    code = listing.Prepare();
    if (code == kExitOk) {
        code =
            listing.Run(options.pattern, options.quick ? DigestFromReport : nullptr, report.get());
    }
    if (code != kExitOk) {
        // A refused pattern has had its message; the working objects have
        // none of their own.
        if (code != kExitPatternTooLong) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReportLastError();
        }
        return kCheckTrouble;
    }

    BlockOutput out;
    Comparison comparison(options, ReportInFolder(options), report.get(), &out);
    comparison.Run(report.get(), g_records);
    if (out.Finish() != kExitOk) {
        return kCheckTrouble;
    }
    comparison.PrintSummary(refused);
    return comparison.ExitCode(refused);
}
