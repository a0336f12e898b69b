// Helpers shared by the collection tests: named records and fake element pointers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "FileRecord.h"

namespace testing_records {

/// An element pointer whose value is the key itself; such elements are never dereferenced.
inline void* KeyPtr(uintptr_t value) { return reinterpret_cast<void*>(value); }

/// Fills a record's name, always terminated.
inline void SetName(FileRecord* record, const std::string& name) {
    std::memset(record->name, 0, sizeof record->name);
    std::strncpy(record->name, name.c_str(), sizeof record->name - 1);
}

/// Records with stable addresses that the test keeps (for arrays that do not own them).
class RecordStore {
public:
    FileRecord* Make(const std::string& name) {
        records_.emplace_back();
        FileRecord* record = &records_.back();
        SetName(record, name);
        return record;
    }

private:
    std::deque<FileRecord> records_;
};

/// A name with a zero-padded number, so that numeric and name order agree.
inline std::string NumberedName(const char* prefix, int n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%05d", prefix, n);
    return buffer;
}

}  // namespace testing_records
