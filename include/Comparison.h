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
    /// the options. Names that print alike (a run of equal names on either
    /// side) are paired by what can be known: a line with a file of its size
    /// and digest first, the others in their order. False when memory for
    /// the pairing ran out, with the lines before it printed.
    bool Run(FileRecordList* report, FileRecordList* listed);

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
    /// The report's lines [r, rEnd) and the files listed [l, lEnd), all of
    /// one name as printed; false when memory ran out.
    bool PairAlike(FileRecordList* report, int32_t r, int32_t rEnd, FileRecordList* listed,
                   int32_t l, int32_t lEnd);
    /// A report's line and the file paired with it: OK or CHANGED.
    void Pair(const FileRecord* saved, const FileRecord* now);
    void Missing(const FileRecord* record);
    void New(const FileRecord* record);

    const CheckOptions& options_;
    FileRecordList* order_;
    BlockOutput* out_;
    bool hasSelf_;
    FileRecord self_;
    CheckCounts counts_;
};
