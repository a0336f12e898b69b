#include "Driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "BlockOutput.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "Listing.h"
#include "NameOrder.h"
#include "ReportFormatters.h"
#include "ReportLastError.h"
#include "ReportLine.h"
#include "Settings.h"

FileRecordList* g_records = nullptr;
MappedFile* g_mappedFile = nullptr;
Sha1* g_sha1 = nullptr;

namespace {

// The most threads that format the report beside its writer: the writing
// takes about a fifth of the formatting, so more would wait on it.
const int kMaxFormatters = 4;

bool IsHelpSwitch(const char* arg) {
    if (std::strcmp(arg, "?") == 0 || std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0 ||
        std::strcmp(arg, "--help") == 0) {
        return true;
    }
    // Only A-Z fold, as in the name order: no locale takes part.
    return (arg[0] == '/' || arg[0] == '-') &&
           FoldCapital(static_cast<unsigned char>(arg[1])) == 'h' && arg[2] == '\0';
}

/// The program's name, version and copyright notice: 0, or -8 when standard
/// output cannot take them.
int PrintVersion() {
    BlockOutput out;
    out.Add("diglist " DIGLIST_VERSION "\n" DIGLIST_NOTICE "\n");
    return out.Finish();
}

}  // namespace

int PrintUsage() {
    BlockOutput out;
    out.Add(ReportLine::kUsageScreen);
    return out.Finish();
}

int PrintReport(const TimeConversions& conversions) {
    BlockOutput out;
    // A report of a few chunks is formatted by the writer alone: threads to
    // share it would cost more than they save.
    const int32_t count = g_records->GetCount();
    const int threads =
        count >= 8 * ReportFormatters::kChunkLines
            ? (DigestThreads() - 1 < kMaxFormatters ? DigestThreads() - 1 : kMaxFormatters)
            : 0;
    ReportFormatters formatters(g_records, conversions, threads);
    // Without a slot, a line at a time from the stack.
    ReportFormatters::Chunk chunk = {nullptr, 0, -1, ShownTime()};
    char line[ReportLine::kMaxLength + 2];
    const int64_t chunks = formatters.Ready() ? formatters.Chunks() : count;
    for (int64_t i = 0; i < chunks; ++i) {
        if (formatters.Ready()) {
            chunk = formatters.Collect(i);
        } else {
            const FileRecord& record =
                *static_cast<const FileRecord*>(g_records->GetAt(static_cast<int32_t>(i)));
            chunk.text = line;
            chunk.length = ReportFormatters::FormatLine(record, conversions, line, &chunk.shown);
            chunk.failed = chunk.length == 0 ? static_cast<int32_t>(i) : -1;
        }
        if (!out.Add(chunk.text, chunk.length)) {
            return kExitOutputFailed;
        }
        if (chunk.failed >= 0) {
            // The lines before it stay printed, and go out before its message.
            if (!out.Write()) {
                return kExitOutputFailed;
            }
            SetLastError(chunk.shown.Error());
            ReportLastError();
            return chunk.shown.state() == ShownTime::kCalendarFailed ? kExitSystemTimeFailed
                                                                     : kExitLocalTimeFailed;
        }
    }
    return out.Finish();
}

int DiglistMain(int argc, char** argv) {
    if (argc > 2) {
        return PrintUsage();
    }

    Listing listing;
    int code = listing.Prepare();
    if (code != kExitOk) {
        return code;
    }
    const char* pattern = "*.*";
    if (argc == 2) {
        if (IsHelpSwitch(argv[1])) {
            return PrintUsage();
        }
        // A file of that name is still listed as "./--version".
        if (std::strcmp(argv[1], "--version") == 0) {
            return PrintVersion();
        }
        pattern = argv[1];
    }
    listing.TellCollisions();
    code = listing.Run(pattern);
    if (code != kExitOk) {
        return code;
    }
    return PrintReport();
}
