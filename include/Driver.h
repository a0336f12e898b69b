// The program driver: command line, per-file digest step and report. The
// entry point is a library function so tests can run it in-process.
#pragma once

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
};

extern FileRecordList* g_records;
extern MappedFile* g_mappedFile;
extern Sha1* g_sha1;

/// Runs the whole program; returns its exit code.
int DiglistMain(int argc, char** argv);
/// Digests the file of one enumerated entry found in `directory` (the
/// pattern's directory part, "" for the current one) and adds its record.
void DigestFile(const WIN32_FIND_DATAA& entry, const char* directory);
/// Prints the usage screen.
void PrintUsage();
/// The report's two time conversions, so tests can make one of them fail.
struct TimeConversions {
    BOOL(WINAPI* toLocal)(const FILETIME*, LPFILETIME);
    BOOL(WINAPI* toCalendar)(const FILETIME*, LPSYSTEMTIME);
};

/// Prints one line per record of g_records: kExitOk, or kExitLocalTimeFailed or
/// kExitSystemTimeFailed when a record's time cannot be converted (the lines before it
/// stay printed, the system's message follows them).
int PrintReport(const TimeConversions& conversions = {FileTimeToLocalFileTime,
                                                      FileTimeToSystemTime});
