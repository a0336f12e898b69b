#include "QuickRule.h"

#include <cstdint>
#include <cstring>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "FileTimeTicks.h"
#include "ReportLine.h"

namespace {

const int64_t kZoneStepSeconds = 15 * 60;
const int64_t kWidestShiftSeconds = 26 * 3600;

}  // namespace

bool DiffersByZoneShift(const FILETIME& shown, const FILETIME& printed) {
    // The report shows whole seconds.
    const int64_t shownSeconds = static_cast<int64_t>(TicksOf(shown) / kTicksPerSecond);
    const int64_t printedSeconds = static_cast<int64_t>(TicksOf(printed) / kTicksPerSecond);
    const int64_t shift = printedSeconds - shownSeconds;
    return shift % kZoneStepSeconds == 0 && shift <= kWidestShiftSeconds &&
           shift >= -kWidestShiftSeconds;
}

const char* DigestFromReport(const WIN32_FIND_DATAA& entry, void* report) {
    // Names that print alike are paired with the report's lines in their
    // order by the comparison, which a lookup by name cannot do: such files
    // are read.
    if (ReportLine::MayPrintAlike(entry.cFileName)) {
        return nullptr;
    }
    FileRecordList* records = static_cast<FileRecordList*>(report);
    FileRecord probe;
    const size_t length = strnlen(entry.cFileName, sizeof probe.name - 1);
    std::memcpy(probe.name, entry.cFileName, length);
    probe.name[length] = '\0';
    const FileRecord* saved = static_cast<const FileRecord*>(
        records->Search(reinterpret_cast<PtrArray::Key>(&probe), nullptr));
    if (saved == nullptr || saved->size != entry.nFileSizeLow ||
        saved->sizeHigh != entry.nFileSizeHigh) {
        return nullptr;
    }
    FILETIME local;
    if (!FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local)) {
        return nullptr;
    }
    return DiffersByZoneShift(local, saved->lastWrite) ? saved->digest : nullptr;
}
