// The program driver: command line, per-file digest step and report. The
// entry point is a library function so tests can run it in-process.
#pragma once

#include <cstdint>
#include <memory>

#include "FileRecord.h"
#include "Platform.h"

class FileRecordList;
class MappedFile;
class Sha1;

/// The program's exit codes.
enum ExitCode {
    kExitOk = 0,
    kExitNoRecordList = -1,
    kExitNoFinder = -2,
    kExitNoFileView = -3,
    kExitNoDigestEngine = -4,
    kExitLocalTimeFailed = -5,
    kExitSystemTimeFailed = -6,
    kExitPatternTooLong = -7,
    kExitOutputFailed = -8,
};

extern FileRecordList* g_records;
extern MappedFile* g_mappedFile;
extern Sha1* g_sha1;

/// Runs the whole program; returns its exit code.
int DiglistMain(int argc, char** argv);
/// The per-file step's work, which the pipeline runs on a worker or on the
/// caller's thread (DigestPipeline): first the message of a name not shown
/// exactly (`nameError`, the enumerator's word on the entry's name), then,
/// unless the record already holds its digest (`known`), the file opened by
/// its found name with `view`, mapped, digested with `engine` into the record
/// and closed (DigestRecord). True when the record is to be added
/// (AddDigested); false, with the messages said, when there is no record or
/// its file cannot be opened, mapped or read. A name not shown exactly is
/// still digested and listed as shown, beside any other listed name it now
/// equals.
bool DigestFile(MappedFile& view, Sha1& engine, const platform::FoundName& found, DWORD nameError,
                bool known, FileRecord* record);
/// The message of a name not shown exactly; nothing for ERROR_SUCCESS.
void ReportNameError(DWORD nameError);
/// A record of what the enumeration reported for the entry, not yet
/// digested; null when there is no memory for it.
std::unique_ptr<FileRecord> NewRecord(const WIN32_FIND_DATAA& entry);
/// Digests the bytes of the file open in `view`, window by window, into
/// `digest`: false, with the last error, when a window cannot be mapped or
/// the file under it was cut short (ERROR_READ_FAULT).
bool DigestView(MappedFile& view, Sha1& engine, char* digest);
/// Opens the found file with `view`, as many bytes as the record's size
/// says, digests it into the record with `engine` and closes it: false, the
/// record untouched, when it cannot be opened, mapped or read, or holds
/// fewer bytes than its size (with the system's messages for all but a
/// failed open).
bool DigestRecord(MappedFile& view, Sha1& engine, const platform::FoundName& found,
                  FileRecord* record);
/// Adds a digested record to g_records, which then owns it; one the list
/// refuses goes with its owner. `nameError` decides whether it may stand
/// beside an equal name: the name's, however the digest was had.
void AddDigested(std::unique_ptr<FileRecord> record, DWORD nameError);
/// Prints the usage screen; 0, or -8 when standard output cannot take it.
int PrintUsage();
/// The system's message for the failed write or flush, once; returns -8.
int OutputFailed();
/// Flushes standard output: 0, or -8 after the message for its failure.
int FlushOutput();
/// A record of the entry with its digest (40 hex digits) known without
/// reading the file; null when there is no memory for it.
std::unique_ptr<FileRecord> NewKnownRecord(const WIN32_FIND_DATAA& entry, const char* digest);
/// The report's two time conversions, so tests can make one of them fail.
struct TimeConversions {
    BOOL(WINAPI* toLocal)(const FILETIME*, LPFILETIME);
    BOOL(WINAPI* toCalendar)(const FILETIME*, LPSYSTEMTIME);
};

/// Prints one line per record of g_records and flushes standard output: kExitOk,
/// kExitLocalTimeFailed or kExitSystemTimeFailed when a record's time cannot be converted,
/// or kExitOutputFailed when standard output cannot take a line or the flush (each after the
/// system's message for that failure; the lines before it stay printed).
int PrintReport(const TimeConversions& conversions = {FileTimeToLocalFileTime,
                                                      FileTimeToSystemTime});
