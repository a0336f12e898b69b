// One entry the search found, as the search hands it to the thread that
// digests it.
#pragma once

#include <cstring>

#include "Platform.h"

struct FoundEntry {
    /// The size and the last write as the search reported them (where the
    /// platform's search reports them: platform::kSearchReportsSizes).
    DWORD sizeLow = 0;
    DWORD sizeHigh = 0;
    FILETIME lastWrite = {0, 0};
    /// The finder's word on the name: ERROR_SUCCESS when `name` is the
    /// entry's name exactly.
    DWORD nameError = ERROR_SUCCESS;
    /// Whether `found` names the entry: false when its exact name could not
    /// be had, and the entry is not opened.
    bool hasFound = false;
    /// The name as the search shows it (cFileName).
    char name[MAX_PATH] = {};
    platform::FoundName found;

    /// Takes another entry's fields; the name's bytes only, so that a copy
    /// costs what the name does.
    void CopyFrom(const FoundEntry& other) {
        sizeLow = other.sizeLow;
        sizeHigh = other.sizeHigh;
        lastWrite = other.lastWrite;
        nameError = other.nameError;
        hasFound = other.hasFound;
        const size_t length = strnlen(other.name, sizeof name - 1);
        std::memcpy(name, other.name, length);
        name[length] = '\0';
        if (hasFound) {
            found = other.found;
        }
    }
};
