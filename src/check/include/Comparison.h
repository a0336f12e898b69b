// The listing compared with the report, name by name: a verdict line for
// each, the counts of what is not OK, and the summary of them.
#pragma once

#include <cstdint>
#include <vector>

#include "CheckMessages.h"
#include "CheckOptions.h"
#include "DigestPipeline.h"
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
    /// `self`: a name left out on both sides, or null; `report`: the
    /// report's records, which also compare names; `shown`: the report as
    /// messages name it.
    Comparison(const CheckOptions& options, const char* self, FileRecordList* report,
               const char* shown, BlockOutput* out);

    /// What the listing is to be run with: --quick's digests from the
    /// report, a file of size 0 read to its end where the report holds its
    /// name, and each file left out kept here for Run. Their context is this
    /// object, which outlives the listing.
    ListingHooks Hooks();

    /// The report and the listed files, both in name order, merged with the
    /// files the listing left out: OK, CHANGED (size or digest differ),
    /// COLLISION (a line's file read and found to carry a SHA-1 collision
    /// attack, whatever its size and digest), MISSING (only in the report),
    /// NEW (only listed now), UNREADABLE (a line's file that is there but
    /// could not be opened or read) or NOT CHECKED (a file there that no line
    /// could be paired with: one not opened or read, or one whose name
    /// differs from a line's in the case of A to Z alone, beside the file
    /// that line is paired with), under the options. Names that compare equal
    /// (a run of them on either side) are paired by what can be known: a line
    /// with a file of its very name first, of its size and digest before any
    /// other; then with a file of its size and digest; the others in their
    /// order. The messages that say why a file is UNREADABLE or NOT CHECKED
    /// come just before its verdict. False when memory ran out, here or while
    /// the files left out were kept, with the lines before it printed.
    bool Run(FileRecordList* listed);

    /// The summary on standard error, unless --status, when a file is not
    /// OK or `refused` report lines were not read.
    void PrintSummary(int32_t refused) const;
    /// The exit code: trouble when a report line was refused, otherwise
    /// whether every file is OK.
    int ExitCode(int32_t refused) const;

private:
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    /// A file the listing left out, as it told of it.
    struct LeftOut {
        FileRecord record;  ///< the name and size; a twin's digest too
        LeftOutFile::Why why;
        DWORD error;
        DWORD nameError;
    };
    /// One name's lines and files: the report's [r, rEnd), the listed
    /// [l, lEnd) and those left out [k, kEnd).
    struct Group {
        int32_t r, rEnd, l, lEnd;
        size_t k, kEnd;
    };

    static const char* LentByReport(const FileRecord& record, void* comparison);
    static bool ReadsToEndIfNamed(const FileRecord& record, void* comparison);
    static bool TellLeftOut(const LeftOutFile& file, void* comparison);
    /// Whether the report holds a line of that name.
    bool Names(const FileRecord& record) const;

    bool IsSelf(const FileRecord* record);
    void Print(const FileRecord* record, const char* verdict);
    /// One name's lines and files paired; false when memory ran out.
    bool PairAlike(FileRecordList* listed, const Group& group);
    /// A report's line and the file paired with it: OK, CHANGED or COLLISION.
    void Pair(const FileRecord* saved, const FileRecord* now);
    /// A report's line and the file left out that it is paired with.
    void PairLeftOut(const FileRecord* saved, const LeftOut& file);
    void Missing(const FileRecord* record);
    void New(const FileRecord* record);
    /// A file no line is paired with that may be one the report meant: one
    /// not opened or read (`unread`, whose messages say why), or a twin of a
    /// name the report holds.
    void NotChecked(const FileRecord* record, const LeftOut* unread);
    /// The messages of a file left out, named, after the lines before them.
    void SayWhy(const LeftOut& file);

    const CheckOptions& options_;
    FileRecordList* report_;
    const char* shown_;
    BlockOutput* out_;
    bool hasSelf_;
    FileRecord self_;
    std::vector<LeftOut> leftOut_;
    bool noMemory_;
    CheckCounts counts_;
};
