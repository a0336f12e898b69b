#include "Listing.h"

#include <cstring>
#include <new>

#include "Driver.h"
#include "FileFinder.h"
#include "FileRecordList.h"
#include "MappedFile.h"
#include "ReportLastError.h"
#include "Sha1.h"

namespace {

const int32_t kInitialRecords = 2048;
const int32_t kRecordGrowth = 512;

}  // namespace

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

int Listing::Run(const char* pattern, KnownDigest known, void* context) {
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

    while (finder_->Next()) {
        const WIN32_FIND_DATAA& entry = finder_->Entry();
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        // A name not shown exactly is read, so that its message comes as
        // it does from diglist.
        const DWORD nameError = finder_->NameError();
        const char* digest =
            known != nullptr && nameError == ERROR_SUCCESS ? known(entry, context) : nullptr;
        platform::FoundName found;
        if (digest != nullptr) {
            AddKnownFile(entry, digest);
        } else if (finder_->GetFoundName(&found)) {
            DigestFile(entry, found, nameError);
        }
    }
    ReleaseScanObjects();
    return kExitOk;
}
