// --quick: which files the checker trusts to the report without reading
// them. The report prints local times under a zone it does not name, so a
// time may come back shifted by the difference between two zones' biases.
#pragma once

#include "FileRecord.h"
#include "Platform.h"

/// Whether `printed` (a report's local time, whole seconds) is `shown` (a
/// file's time as a report would show it now) under another bias: in whole
/// seconds, a whole number of quarter hours apart, at most 26 hours either
/// way (the widest step between two zones' biases).
bool DiffersByZoneShift(const FILETIME& shown, const FILETIME& printed);

/// The report's digest for a file whose record has a line of the same name
/// (as the record list compares names) and the same size, and whose time
/// differs from the printed one only by a zone shift; null to have the file
/// read, as is every file whose name may print like another's. `report` is
/// the FileRecordList read from the report, which is only read, by each
/// thread that digests: the check's listing takes it as its LentDigest,
/// through the Comparison's hooks.
const char* DigestFromReport(const FileRecord& record, void* report);
