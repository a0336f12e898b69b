// The listing compared with the report, name by name: a verdict line for
// each, the counts of what is not OK, and the summary of them.
#pragma once

#include <cstdint>

#include "CheckMessages.h"
#include "CheckOptions.h"
#include "FileRecord.h"

class BlockOutput;
class FileRecordList;

/// The report's own name, when it lies in the folder being listed as the
/// same directory part names it: diglist found it there empty, as the shell
/// had just made it, so it is no file of the check. Null otherwise.
const char* ReportInFolder(const CheckOptions& options);

/// Prints the comparison lines and counts what is not OK.
class Comparison {
public:
    /// `self`: a name left out on both sides, or null; `order` compares names.
    Comparison(const CheckOptions& options, const char* self, FileRecordList* order,
               BlockOutput* out);

    /// Both lists in name order, merged: OK, CHANGED (size or digest
    /// differ), MISSING (only in the report) or NEW (only listed now), under
    /// the options.
    void Run(FileRecordList* report, FileRecordList* listed);

    /// The summary on standard error, unless --status, when a file is not
    /// OK or `refused` report lines were not read.
    void PrintSummary(int32_t refused) const;
    /// The exit code: trouble when a report line was refused, otherwise
    /// whether every file is OK.
    int ExitCode(int32_t refused) const;

private:
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    bool IsSelf(const FileRecord* record);
    void Print(const FileRecord* record, const char* verdict);

    const CheckOptions& options_;
    FileRecordList* order_;
    BlockOutput* out_;
    bool hasSelf_;
    FileRecord self_;
    CheckCounts counts_;
};
