// The listing's per-file step: one entry the search found opened, read or
// mapped, digested and made a record of, on whichever thread runs it.
#pragma once

#include <memory>

#include "FileRecord.h"
#include "FoundEntry.h"
#include "Platform.h"
#include "ShownTime.h"

class MappedFile;
class Sha1;
class SidePieces;
class ViewBudget;

/// The digest (40 hex digits) a caller lends a file, known without reading
/// it, or null to have the file read. It is given the file's record as the
/// search and the open describe it: its name, size and last write. Called on
/// the thread that digests the file.
typedef const char* (*LentDigest)(const FileRecord& record, void* context);

/// Whether a file whose size says 0 is read to its end all the same, as
/// files in /proc hold bytes under that size, rather than left out as empty.
/// Given the file's record as the search and the open describe it; called on
/// the thread that digests the file.
typedef bool (*ReadsToEnd)(const FileRecord& record, void* context);

/// What the step works with beside the entry.
struct DigestTools {
    MappedFile* mappedFile;
    Sha1* engine;
    /// Where the views in flight are counted; null: nowhere.
    ViewBudget* budget;
    /// Null: every file is read.
    LentDigest lentDigest;
    /// Null: a file whose size says 0 is left out.
    ReadsToEnd readsToEnd;
    void* context;
    /// Where a large file's collision checks may go to other threads; null: all are made here.
    SidePieces* pieces = nullptr;
};

/// What became of a file in the per-file step.
enum class DigestOutcome {
    kNotOpened,  ///< left out without a message: no record, no exact name, or no open
    kNotRead,    ///< left out with its message: not described, read or mapped, or cut short
    kRead,       ///< its bytes were read and digested
    kLent,       ///< its digest was lent: known without reading it
};

/// Whether the file's record is to be added.
inline bool IsDigested(DigestOutcome outcome) {
    return outcome == DigestOutcome::kRead || outcome == DigestOutcome::kLent;
}

/// The per-file step. First the message of a name not shown exactly
/// (`entry.nameError`), whatever becomes of the file; then the record,
/// made into `*record` from what the search reported (null when there is no
/// memory for one); the file opened by its found name, its size and last
/// write taken from the open where the search does not report them; its
/// digest lent (tools.lentDigest), or else its bytes, as many as the record's
/// size says, read or mapped a window at a time and digested (a size of 0
/// read to its end where tools.readsToEnd says so, the record's size then
/// the bytes read); the record's
/// time as the report shows it. The record is to be added (AddDigested)
/// unless the file was left out, with the messages said and the failing
/// call's code in `*error`: there is no record, or its file cannot be
/// opened, mapped or read, or holds fewer bytes than its size. A file that
/// grew since it was sized is digested as it was then. A name not shown
/// exactly is still digested and listed as shown, beside any other listed
/// name it now equals.
DigestOutcome DigestFile(const DigestTools& tools, const FoundEntry& entry,
                         std::unique_ptr<FileRecord>* record, DWORD* error);

/// The message of a name not shown exactly; nothing for ERROR_SUCCESS.
void ReportNameError(DWORD nameError);

/// Digests the bytes of the file open in `mappedFile`, window by window, into
/// `digest`: false, with the last error, when a window cannot be mapped or
/// the file under it was cut short (ERROR_READ_FAULT). With `pieces`, the
/// collision checks of a large file's pieces may run on other threads, each
/// window's ended before the window is left.
bool DigestMappedFile(MappedFile& mappedFile, Sha1& engine, char* digest,
                      SidePieces* pieces = nullptr);

/// Adds a digested record to g_records, which then owns it (`*record` is
/// null then); one the list refuses stays in `*record`: false when an equal
/// name is listed (or there is no room). `nameError` decides whether it may
/// stand beside an equal name: the name's, however the digest was had.
bool AddDigested(std::unique_ptr<FileRecord>* record, DWORD nameError);

/// For tests: the conversions the step gives each record's time (null: the
/// system's), so that one can fail for a chosen record.
void SetTimeConversionsForTesting(const TimeConversions* conversions);
