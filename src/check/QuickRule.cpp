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

const char* DigestFromReport(const FileRecord& record, void* report) {
    // Names that print alike are paired with the report's lines in their
    // order by the comparison, which a lookup by name cannot do: such files
    // are read.
    if (ReportLine::MayPrintAlike(record.name)) {
        return nullptr;
    }
    FileRecordList* records = static_cast<FileRecordList*>(report);
    const FileRecord* saved = static_cast<const FileRecord*>(
        records->Search(reinterpret_cast<PtrArray::Key>(&record), nullptr));
    if (saved == nullptr || saved->size != record.size || saved->sizeHigh != record.sizeHigh) {
        return nullptr;
    }
    FILETIME local;
    if (!FileTimeToLocalFileTime(&record.lastWrite, &local)) {
        return nullptr;
    }
    return DiffersByZoneShift(local, saved->lastWrite) ? saved->digest : nullptr;
}
