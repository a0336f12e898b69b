#include "Listing.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "DigestPipeline.h"
#include "ExitCode.h"
#include "FileFinder.h"
#include "FileRecordList.h"
#include "FoundEntry.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "ProgressLine.h"
#include "ReportLastError.h"
#include "Sha1.h"
#include "WorkingObjects.h"

namespace {

// Unset, one digesting thread a core the process may use, up to this many:
// past it the caller's own search and record list are what the run waits on.
const int kDefaultMaxThreads = 16;

int CoresOfProcess() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    int cores = 0;
    for (; process != 0; process &= process - 1) {
        ++cores;
    }
    return cores > 0 ? cores : 1;
}

}  // namespace

int DigestThreads() {
    const char* text = std::getenv("DIGLIST_THREADS");
    if (text != nullptr && text[0] >= '1' && text[0] <= '9') {
        int value = 0;
        const char* at = text;
        for (; *at >= '0' && *at <= '9'; ++at) {
            value = value * 10 + (*at - '0');
            value = value < DigestPipeline::kMaxWorkers ? value : DigestPipeline::kMaxWorkers;
        }
        if (*at == '\0') {
            return value;
        }
    }
    const int cores = CoresOfProcess();
    return cores < kDefaultMaxThreads ? cores : kDefaultMaxThreads;
}

size_t DirectoryPartLength(const char* pattern) {
    size_t length = 0;
    for (size_t i = 0; pattern[i] != '\0'; ++i) {
        if (platform::IsDirSeparator(pattern[i])) {
            length = i + 1;
        }
    }
    return length;
}

Listing::Listing() : finder_(nullptr) {}

Listing::~Listing() {
    ReleaseScanObjects();
    delete g_records;
    g_records = nullptr;
}

void Listing::ReleaseScanObjects() {
    delete g_sha1;
    g_sha1 = nullptr;
    delete g_mappedFile;
    g_mappedFile = nullptr;
    delete finder_;
    finder_ = nullptr;
}

int Listing::Prepare() {
    g_records = new (std::nothrow) FileRecordList(kInitialRecords, kRecordGrowth, true, true);
    if (g_records == nullptr) {
        return kExitNoRecordList;
    }
    finder_ = new (std::nothrow) FileFinder;
    if (finder_ == nullptr) {
        return kExitNoFinder;
    }
    return kExitOk;
}

int Listing::Run(const char* pattern, const ListingHooks& hooks) {
    // A longer pattern would have to be cut short, which would search for
    // something other than what was asked.
    if (!finder_->SetPattern(pattern)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ReportLastError();
        return kExitPatternTooLong;
    }
    g_mappedFile = new (std::nothrow) MappedFile;
    if (g_mappedFile == nullptr) {
        return kExitNoFileView;
    }
    g_sha1 = new (std::nothrow) Sha1;
    if (g_sha1 == nullptr) {
        return kExitNoDigestEngine;
    }

    {
        // Erased, its thread joined, before the report or any later line.
        ProgressLine progress;
        // One thread or many, the same step; the pipeline's threads are
        // joined when it finishes, on every path.
        DigestPipeline pipeline(DigestThreads(), g_mappedFile, g_sha1, hooks);
        if (tellCollisions_) {
            pipeline.TellCollisions();
        }
        while (NextFile()) {
            const WIN32_FIND_DATAA& found = finder_->Entry();
            FoundEntry& entry = pipeline.Next();
            entry.sizeLow = found.nFileSizeLow;
            entry.sizeHigh = found.nFileSizeHigh;
            entry.lastWrite = found.ftLastWriteTime;
            entry.nameError = finder_->NameError();
            const size_t length = strnlen(found.cFileName, sizeof entry.name - 1);
            std::memcpy(entry.name, found.cFileName, length);
            entry.name[length] = '\0';
            // Without its exact name it is not opened: left out, after its
            // name's message.
            entry.hasFound = finder_->GetFoundName(&entry.found);
            // Sizes only where the search reports them all: a share of
            // bytes with some sizes missing would run past its end.
            ProgressLine::CountFound(platform::kSearchReportsSizes
                                         ? JoinHalves(found.nFileSizeHigh, found.nFileSizeLow)
                                         : 0);
            pipeline.Publish(finder_->NextMayWait());
        }
        ProgressLine::CountSearchEnded();
        pipeline.Finish();
    }
    ReleaseScanObjects();
    return kExitOk;
}

bool Listing::NextFile() {
    while (finder_->Next()) {
        if ((finder_->Entry().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return true;
        }
    }
    return false;
}
