#include "DigestFile.h"

#include <atomic>
#include <cstring>
#include <new>

#include "FileRecordList.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "ProgressLine.h"
#include "ReportLastError.h"
#include "ReportLine.h"
#include "Sha1.h"
#include "SidePieces.h"
#include "ViewBudget.h"
#include "WorkingObjects.h"

namespace {

// What one engine call takes: a multiple of the block size below the
// engine's per-call limit, so a file of any size goes through in whole-block
// pieces; and between two pieces the progress line is told, often enough to
// move smoothly over a large file, at no cost worth a count.
const uint64_t kUpdatePiece = 4u << 20;

std::atomic<const TimeConversions*> g_conversions{nullptr};

/// One window of a file's bytes, absorbed a piece at a time where a fault in
/// reading it can be caught; with `pieces`, each piece's check may go to a
/// helper.
struct PieceJob {
    Sha1* engine;
    SidePieces* pieces;
    const unsigned char* data;
    uint64_t length;
};

void RunPieceJob(void* context) {
    const PieceJob* job = static_cast<const PieceJob*>(context);
    const uint64_t most = job->pieces != nullptr ? SidePieces::kPieceBytes : kUpdatePiece;
    for (uint64_t done = 0; done < job->length;) {
        uint64_t rest = job->length - done;
        uint64_t piece = rest < most ? rest : most;
        if (job->pieces != nullptr) {
            job->pieces->Absorb(*job->engine, job->data + done, static_cast<uint32_t>(piece));
        } else {
            job->engine->Update(job->data + done, static_cast<uint32_t>(piece));
        }
        ProgressLine::CountDigested(piece);
        done += piece;
    }
}

/// A record of what the search reported for the entry, not yet digested;
/// null when there is no memory for it.
std::unique_ptr<FileRecord> NewRecord(const FoundEntry& entry) {
    std::unique_ptr<FileRecord> record(new (std::nothrow) FileRecord);
    if (record == nullptr) {
        return record;
    }
    record->size = entry.sizeLow;
    record->sizeHigh = entry.sizeHigh;
    record->lastWrite = entry.lastWrite;
    record->digest[0] = '\0';
    record->collision = false;
    const size_t length = strnlen(entry.name, sizeof record->name - 1);
    std::memcpy(record->name, entry.name, length);
    std::memset(record->name + length, 0, sizeof record->name - length);
    record->shown = ShownTime();
    return record;
}

/// Takes the record's size and last write from the open file.
bool DescribeFromOpen(const MappedFile& mappedFile, FileRecord* record) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!mappedFile.Describe(&information)) {
        return false;
    }
    record->size = information.nFileSizeLow;
    record->sizeHigh = information.nFileSizeHigh;
    record->lastWrite = information.ftLastWriteTime;
    return true;
}

/// Copies the digest that tools.lentDigest lends the record, if it lends one.
bool CopyLentDigest(const DigestTools& tools, const FoundEntry& entry, FileRecord* record) {
    // A name not shown exactly is read, so that its message comes as it does
    // from diglist.
    if (tools.lentDigest == nullptr || entry.nameError != ERROR_SUCCESS) {
        return false;
    }
    const char* digest = tools.lentDigest(*record, tools.context);
    if (digest == nullptr) {
        return false;
    }
    std::memcpy(record->digest, digest, sizeof record->digest);
    record->digest[sizeof record->digest - 1] = '\0';
    return true;
}

/// The open file's bytes, as many as the record says, digested into it.
bool DigestOpenFile(const DigestTools& tools, FileRecord* record) {
    const uint64_t size = JoinHalves(record->sizeHigh, record->size);
    if (size == 0 && tools.readsToEnd != nullptr && tools.readsToEnd(*record, tools.context)) {
        // Its bytes as the reads give them, and its size theirs: an empty
        // file digests as empty, a file in /proc as what it holds.
        if (!tools.mappedFile->ReadToEnd() ||
            !DigestMappedFile(*tools.mappedFile, *tools.engine, record->digest)) {
            return false;
        }
        const uint64_t read = tools.mappedFile->Size();
        record->size = static_cast<DWORD>(read);
        record->sizeHigh = static_cast<DWORD>(read >> 32);
        record->collision = tools.engine->CollisionFound();
        return true;
    }
    // A file larger than the read limit holds address space while it is
    // mapped; one up to it is read into the view's own buffer.
    ViewBudget::Hold held(tools.budget,
                          size > MappedFile::kReadLimit ? MappedFile::ViewBytes(size) : 0);
    if (!tools.mappedFile->Load(size) ||
        !DigestMappedFile(*tools.mappedFile, *tools.engine, record->digest, tools.pieces)) {
        return false;
    }
    record->collision = tools.engine->CollisionFound();
    return true;
}

DigestOutcome DigestEntry(const DigestTools& tools, const FoundEntry& entry, FileRecord* record,
                          DWORD* error) {
    if (platform::kSearchReportsSizes && CopyLentDigest(tools, entry, record)) {
        return DigestOutcome::kLent;
    }
    // As many bytes as the search or the open found: a file grown since is
    // digested as it was then, one cut short is refused with the read's
    // message.
    if (!tools.mappedFile->Open(entry.found)) {
        *error = GetLastError();
        return DigestOutcome::kNotOpened;
    }
    DigestOutcome outcome = DigestOutcome::kRead;
    if (!platform::kSearchReportsSizes && !DescribeFromOpen(*tools.mappedFile, record)) {
        outcome = DigestOutcome::kNotRead;
    } else if (!platform::kSearchReportsSizes && CopyLentDigest(tools, entry, record)) {
        outcome = DigestOutcome::kLent;
    } else if (!DigestOpenFile(tools, record)) {
        outcome = DigestOutcome::kNotRead;
    }
    if (outcome == DigestOutcome::kNotRead) {
        *error = GetLastError();
        ReportLastError();
    }
    tools.mappedFile->Close();
    return outcome;
}

}  // namespace

void ReportNameError(DWORD nameError) {
    if (nameError != ERROR_SUCCESS) {
        SetLastError(nameError);
        ReportLastError();
    }
}

bool DigestMappedFile(MappedFile& mappedFile, Sha1& engine, char* digest, SidePieces* pieces) {
    engine.Init();
    SidePieces* side = mappedFile.Size() >= SidePieces::kFileBytesFrom ? pieces : nullptr;
    for (;;) {
        PieceJob job = {&engine, side, mappedFile.Data(), mappedFile.Length()};
        const bool read = platform::RunGuardedRead(job.data, job.length, RunPieceJob, &job);
        // The window's checks end, whatever became of its read, before it is left.
        const bool checked = side == nullptr || side->Settle(engine, read);
        if (!read || !checked) {
            return false;
        }
        if (!mappedFile.More()) {
            break;
        }
        if (!mappedFile.Next()) {
            return false;
        }
    }
    engine.FinalHex(digest);
    return true;
}

DigestOutcome DigestFile(const DigestTools& tools, const FoundEntry& entry,
                         std::unique_ptr<FileRecord>* record, DWORD* error) {
    *error = ERROR_SUCCESS;
    // Said before the file's other messages, whatever becomes of it.
    ReportNameError(entry.nameError);
    *record = NewRecord(entry);
    if (*record == nullptr) {
        // Said, as any other file left out is: a report short of a file with
        // nothing to tell of it would pass for a whole one.
        *error = ERROR_NOT_ENOUGH_MEMORY;
        SetLastError(*error);
        ReportLastError();
        return DigestOutcome::kNotOpened;
    }
    if (!entry.hasFound) {
        *error = entry.nameError;
        return DigestOutcome::kNotOpened;
    }
    const DigestOutcome outcome = DigestEntry(tools, entry, record->get(), error);
    if (IsDigested(outcome)) {
        const TimeConversions* conversions = g_conversions.load(std::memory_order_relaxed);
        (*record)->shown = ShownTime::Of(
            (*record)->lastWrite, conversions != nullptr ? *conversions : kSystemTimeConversions);
    }
    return outcome;
}

bool AddDigested(std::unique_ptr<FileRecord>* record, DWORD nameError) {
    FileRecord* adding = record->get();
    // Two names that the code page cannot hold (or, on Linux, that hold
    // controls) may both show as, say, "?.txt", and neither may vanish; nor
    // may a Linux name that holds a real '?' beside one of them. (No Windows
    // name holds a '?', so there an exact name never meets these.)
    const bool showsAlike = nameError != ERROR_SUCCESS || ReportLine::MayPrintAlike(adding->name);
    // The listing hands records over in the list's order, so a record goes
    // last: one comparison with the last, not a search of them all.
    const int32_t count = g_records->GetCount();
    bool added;
    if (count > 0) {
        const int order = g_records->Compare(g_records->KeyOf(g_records->GetAt(count - 1)),
                                             g_records->KeyOf(adding));
        if (order <= 0) {
            // Refused when its name equals a listed one, or there is no room.
            added = (order < 0 || showsAlike) && g_records->InsertAt(count, adding);
        } else {
            added =
                g_records->Add(adding) >= 0 || (showsAlike && g_records->AddAfterEquals(adding));
        }
    } else {
        added = g_records->Add(adding) >= 0;
    }
    if (added) {
        record->release();  // the list's now
    }
    return added;
}

void SetTimeConversionsForTesting(const TimeConversions* conversions) {
    g_conversions.store(conversions, std::memory_order_relaxed);
}
