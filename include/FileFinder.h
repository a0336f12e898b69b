// Walks the directory entries that match one wildcard pattern.
#pragma once

#include "Platform.h"

class FileFinder {
public:
    FileFinder();
    ~FileFinder();

    void Reset();
    /// Copies the pattern; false, leaving the pattern as it was, when the
    /// text is longer than the system takes a path (platform::PatternFits).
    bool SetPattern(const char* text);
    bool FindFirst();
    bool FindNext();
    /// FindFirst on the first call after Reset, FindNext after; false for
    /// good once the search is over.
    bool Next();
    /// The entry filled by the last successful Next.
    const WIN32_FIND_DATAA& Entry() const { return entry_; }
    /// ERROR_SUCCESS when the entry's cFileName is its name exactly as the
    /// directory holds it; otherwise the system's code for why it is not
    /// (the name then shows '?' for each character the code page lacks, or
    /// on Linux for each byte below 0x20 and 0x7F).
    DWORD NameError() const { return nameError_; }
    /// The exact name of that entry, to open it by later, when the search
    /// may have moved on: false when there is no entry.
    bool GetFoundName(platform::FoundName* found) const;
    /// Whether the next Next may wait on the system for more entries.
    bool NextMayWait() const;

private:
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    HANDLE search_;
    bool first_;
    char pattern_[platform::kPatternBytes];
    WIN32_FIND_DATAA entry_;
    DWORD nameError_;
};
