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
#include "ReportLastError.h"
#include "ReportLine.h"
#include "Settings.h"

FileRecordList* g_records = nullptr;
MappedFile* g_mappedFile = nullptr;
Sha1* g_sha1 = nullptr;

namespace {

const int32_t kPrefetchAhead = 8;

/// Asks for the parts of a record the report reads: its first fields and
/// name, and its last fields.
void PrefetchRecord(const FileRecord* record) {
    if (record != nullptr) {
        __builtin_prefetch(record);
        __builtin_prefetch(record->name + 16);
        __builtin_prefetch(&record->sizeHigh);
        __builtin_prefetch(&record->shown);
    }
}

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

/// Ends the output on its first failed write or flush: the system's message
/// for that failure, once, and the exit code.
int OutputFailed() {
    // The last error was cleared before the write; a runtime that failed
    // without a failing system call would otherwise leave no code at all.
    if (GetLastError() == ERROR_SUCCESS) {
        SetLastError(ERROR_WRITE_FAULT);
    }
    ReportLastError();
    return kExitOutputFailed;
}

/// Flushes standard output: 0, or -8 after the message for its failure.
int FlushOutput() {
    SetLastError(ERROR_SUCCESS);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return OutputFailed();
    }
    return kExitOk;
}

int PrintUsage() {
    BlockOutput out;
    out.Add(ReportLine::kUsageScreen);
    return out.Finish();
}

int PrintReport(const TimeConversions& conversions) {
    BlockOutput out;
    for (int32_t i = 0; i < g_records->GetCount(); ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(g_records->GetAt(i));
        // The records lie all over the heap: those a few lines on are asked
        // for now, so that their reads from memory overlap this line's work.
        PrefetchRecord(static_cast<const FileRecord*>(g_records->GetAt(i + kPrefetchAhead)));
        const ShownTime shown = record->shown.state() != ShownTime::kNotConverted
                                    ? record->shown
                                    : ShownTime::Of(record->lastWrite, conversions);
        if (shown.state() != ShownTime::kShown) {
            // The lines before it stay printed, and go out before its message.
            if (!out.Write()) {
                return kExitOutputFailed;
            }
            SetLastError(shown.Error());
            ReportLastError();
            return shown.state() == ShownTime::kCalendarFailed ? kExitSystemTimeFailed
                                                               : kExitLocalTimeFailed;
        }
        char line[ReportLine::kMaxLength + 2];
        if (!out.Add(line, ReportLine::Format(*record, shown.Fields(), line))) {
            return kExitOutputFailed;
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
