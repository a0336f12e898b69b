#include "Driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "BlockOutput.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "Listing.h"
#include "MappedFile.h"
#include "NameOrder.h"
#include "ProgressLine.h"
#include "ReportLastError.h"
#include "ReportLine.h"
#include "Settings.h"
#include "Sha1.h"

FileRecordList* g_records = nullptr;
MappedFile* g_mappedFile = nullptr;
Sha1* g_sha1 = nullptr;

namespace {

// What one engine call takes: a multiple of the block size below the
// engine's per-call limit, so a file of any size goes through in whole-block
// pieces; and between two pieces the progress line is told, often enough to
// move smoothly over a large file, at no cost worth a count.
const uint64_t kUpdatePiece = 4u << 20;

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

std::unique_ptr<FileRecord> NewRecord(const WIN32_FIND_DATAA& entry) {
    std::unique_ptr<FileRecord> record(new (std::nothrow) FileRecord);
    if (record == nullptr) {
        return record;
    }
    record->size = entry.nFileSizeLow;
    record->sizeHigh = entry.nFileSizeHigh;
    record->lastWrite = entry.ftLastWriteTime;
    std::memcpy(record->name, entry.cFileName, sizeof record->name);
    record->name[sizeof record->name - 1] = '\0';
    return record;
}

void ReportNameError(DWORD nameError) {
    if (nameError != ERROR_SUCCESS) {
        SetLastError(nameError);
        ReportLastError();
    }
}

namespace {

/// One piece of a file's bytes, absorbed where a fault in reading it can be
/// caught.
struct PieceJob {
    Sha1* engine;
    const unsigned char* data;
    uint64_t length;
};

void RunPieceJob(void* context) {
    const PieceJob* job = static_cast<const PieceJob*>(context);
    for (uint64_t done = 0; done < job->length;) {
        uint64_t rest = job->length - done;
        uint64_t piece = rest < kUpdatePiece ? rest : kUpdatePiece;
        job->engine->Update(job->data + done, static_cast<uint32_t>(piece));
        ProgressLine::CountDigested(piece);
        done += piece;
    }
}

}  // namespace

bool DigestView(MappedFile& view, Sha1& engine, char* digest) {
    engine.Init();
    for (;;) {
        PieceJob job = {&engine, view.Data(), view.Length()};
        if (!platform::RunGuardedRead(job.data, job.length, RunPieceJob, &job)) {
            return false;
        }
        if (!view.More()) {
            break;
        }
        if (!view.Next()) {
            return false;
        }
    }
    engine.FinalHex(digest);
    return true;
}

bool DigestRecord(MappedFile& view, Sha1& engine, const platform::FoundName& found,
                  FileRecord* record) {
    // As many bytes as the search found: a file grown since is digested as
    // it was then, one cut short is refused with the read's message.
    if (!view.Open(found, JoinHalves(record->sizeHigh, record->size))) {
        return false;
    }
    bool read = DigestView(view, engine, record->digest);
    if (!read) {
        ReportLastError();
    }
    view.Close();
    return read;
}

void AddDigested(std::unique_ptr<FileRecord> record, DWORD nameError) {
    // Two names that the code page cannot hold (or, on Linux, that hold
    // control bytes) may both show as, say, "?.txt", and neither may vanish;
    // nor may a Linux name that holds a real '?' beside one of them. (No
    // Windows name holds a '?', so there an exact name never meets these.)
    const bool showsAlike = nameError != ERROR_SUCCESS || ReportLine::MayPrintAlike(record->name);
    // The search hands names out in the list's order, so a record mostly
    // goes last: one comparison with the last, not a search of them all.
    const int32_t count = g_records->GetCount();
    if (count > 0 &&
        g_records->Compare(g_records->KeyOf(g_records->GetAt(count - 1)),
                           g_records->KeyOf(record.get())) < 0 &&
        g_records->InsertAt(count, record.get())) {
        record.release();  // the list's now
        return;
    }
    if (g_records->Add(record.get()) >= 0 ||
        (showsAlike && g_records->AddAfterEquals(record.get()))) {
        record.release();  // the list's now
    }
}

bool DigestFile(MappedFile& view, Sha1& engine, const platform::FoundName& found, DWORD nameError,
                bool known, FileRecord* record) {
    // Said before the file's other messages, whatever becomes of it.
    ReportNameError(nameError);
    if (record == nullptr) {
        return false;
    }
    return known || DigestRecord(view, engine, found, record);
}

std::unique_ptr<FileRecord> NewKnownRecord(const WIN32_FIND_DATAA& entry, const char* digest) {
    std::unique_ptr<FileRecord> record = NewRecord(entry);
    if (record != nullptr) {
        std::memcpy(record->digest, digest, sizeof record->digest);
        record->digest[sizeof record->digest - 1] = '\0';
    }
    return record;
}

int PrintReport(const TimeConversions& conversions) {
    BlockOutput out;
    for (int32_t i = 0; i < g_records->GetCount(); ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(g_records->GetAt(i));
        FILETIME local;
        SYSTEMTIME time;
        const bool isLocal = conversions.toLocal(&record->lastWrite, &local) != FALSE;
        if (!isLocal || !conversions.toCalendar(&local, &time)) {
            // The lines before it stay printed, and go out before its message.
            const DWORD error = GetLastError();
            if (!out.Write()) {
                return kExitOutputFailed;
            }
            SetLastError(error);
            ReportLastError();
            return isLocal ? kExitSystemTimeFailed : kExitLocalTimeFailed;
        }
        char line[ReportLine::kMaxLength + 2];
        if (!out.Add(line, ReportLine::Format(*record, time, line))) {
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
    code = listing.Run(pattern);
    if (code != kExitOk) {
        return code;
    }
    return PrintReport();
}
