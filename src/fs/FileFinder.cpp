#include "FileFinder.h"

#include <cstring>

FileFinder::FileFinder() : search_(nullptr) { Reset(); }

FileFinder::~FileFinder() {
    if (search_ != nullptr && search_ != INVALID_HANDLE_VALUE) {
        platform::FindClose(search_);
    }
}

void FileFinder::Reset() {
    // A search still open would otherwise be lost with its handle.
    if (search_ != nullptr && search_ != INVALID_HANDLE_VALUE) {
        platform::FindClose(search_);
    }
    search_ = nullptr;
    first_ = true;
    pattern_[0] = '\0';
    std::memset(&entry_, 0, sizeof entry_);
    nameError_ = ERROR_SUCCESS;
}

bool FileFinder::SetPattern(const char* text) {
    const size_t length = std::strlen(text);
    // A pattern the system takes fits: PatternFits refuses one of
    // kPatternBytes or more.
    if (!platform::PatternFits(text, length)) {
        return false;
    }
    std::memcpy(pattern_, text, length + 1);
    return true;
}

bool FileFinder::FindFirst() {
    // Cleared first: a search whose names are always exact leaves it so.
    SetLastError(ERROR_SUCCESS);
    search_ = platform::FindFirstFileA(pattern_, &entry_);
    if (search_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    nameError_ = GetLastError();
    return true;
}

bool FileFinder::FindNext() {
    // After a search that found nothing the handle is no search to continue.
    if (search_ == nullptr || search_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    if (!platform::FindNextFileA(search_, &entry_)) {
        return false;
    }
    nameError_ = GetLastError();
    return true;
}

bool FileFinder::Next() {
    if (first_) {
        first_ = false;
        return FindFirst();
    }
    return FindNext();
}

bool FileFinder::GetFoundName(platform::FoundName* found) const {
    if (search_ == nullptr || search_ == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    return platform::GetFoundName(search_, found) != FALSE;
}

bool FileFinder::NextMayWait() const {
    return search_ == nullptr || search_ == INVALID_HANDLE_VALUE ||
           platform::FindNextMayWait(search_);
}
